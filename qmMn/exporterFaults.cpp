// The exporter's fault object over its fixed table.
#include "qmMn/exporterFaults.h"

#include "config/generic_cfg.h"
#include "hardware/audioStatusRecord.h"
#include "qmMn/exporterFaultTable.h"

namespace table = exporterFaultTable;

int exporterFaults::initExporterFaults(generic_cfg* configuration, ErrTrcLog* log) {
    setLogger(log);
    config = configuration;
    int failed = 0;
    for (const auto& group : table::groups) {
        addFaultGroup(group.id, group.name);
        for (const auto& item : table::items) {
            // The table is walked once per group, so a group exists before its items are added. An
            // item whose group is not in the group table would be passed over without being
            // counted as failed.
            if (item.group == group.id) failed += addFaultItem(group.id, item.id, item.name, item.level);
        }
    }
    return failed;
}

int exporterFaults::setFaultFlag(int32_t itemId, uint8_t active, std::ostream* out) {
    if (changeFaultItem(itemId, active) == 1) {
        updateStatusItems();
        return 1;
    }
    if (out) printFaultItem(*out, itemId);
    return 0;
}

void exporterFaults::updateStatusItems() {
    // Without the configuration there is nowhere to publish, and without the table item
    // 1 is unknown, so every try to set it would count as a change and publish again.
    if (!config) return;
    // The status group is left out because item 1 belongs to it and would otherwise keep itself
    // set.
    const bool othersFaulty = groupFaultLevel(table::audioGroup) != faultLevel::ok ||
                              groupFaultLevel(table::importerGroup) != faultLevel::ok ||
                              groupFaultLevel(table::gpsGroup) != faultLevel::ok;
    // This call leads back here when item 1 changes. If item 33 is raised first, item 1 goes to 1
    // and a nested pass begins; there item 1 is already 1, so the recursion ends. It comes before
    // the loop so that the status group's published level includes item 1.
    setFaultFlag(table::otherGroupsItem, othersFaulty ? 1 : 0);
    for (const auto& target : table::published) {
        int32_t count = 0;
        const int32_t level = groupFaultLevel(target.group, &count);
        config->setIntValue(target.levelItem, level);
        config->setIntValue(target.countItem, count);
    }
}

void exporterFaults::updateHwStatus(const cardAudioStatus& status) {
    // Either form of bypass counts. With bypassRequested 1, relayBypass 0 and analogLocked 0, item
    // 28 is cleared and item 16 set, while the digital faults still follow their own inputs.
    const bool bypassed = status.bypassRequested != 0 || status.relayBypass != 0;
    setFaultFlag(table::analogUnlockItem, !bypassed && status.analogLocked == 0);
    setFaultFlag(table::analogSilenceItem, !bypassed && status.analogSilence != 0);
    setFaultFlag(table::digitalUnlockItem, status.digitalLocked == 0);
    setFaultFlag(table::digitalSilenceItem, status.digitalSilence != 0);
    // Both results are stored before they are tested, since calls placed inside the || would skip
    // the second whenever the first reported a change.
    const int switchChanged = setFaultFlag(table::bypassSwitchItem, status.relayBypass != 0);
    const int softwareChanged = setFaultFlag(table::softwareBypassItem, status.bypassRequested != 0);
    if (switchChanged || softwareChanged) updateStatusItems();
}

void exporterFaults::printFaultItem(std::ostream& out, int32_t itemId) {
    printItemGroup(out, itemId);
    printFaultTrack(out, itemId, 0);
}
