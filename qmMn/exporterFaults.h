// The exporter's fault object: the fault model filled with the exporter's table, the one
// place where the parts of qmMn report faults by item number. After every change it
// publishes each group's level and change count in the configuration (items 55-62), and
// it turns the card's audio status into the audio faults.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "hardware/audioFaultReporter.h"
#include "services/faultManager.h"

class generic_cfg;

class exporterFaults : public faultManager, public audioFaultReporter {
public:
    exporterFaults() = default;

    // Sets the log, keeps the configuration and adds the groups and items of the table;
    // returns the number of items that could not be added (0).
    int initExporterFaults(generic_cfg* config, ErrTrcLog* log);
    // Changes the item; on a change (an unknown id counts as one) publishes and returns
    // 1; otherwise prints the item's group to out when given and returns 0.
    int setFaultFlag(int32_t itemId, uint8_t active, std::ostream* out = nullptr) override;
    int32_t groupFaultLevel(int32_t groupId, int32_t* changeCount = nullptr) const override {
        return faultManager::groupFaultLevel(groupId, changeCount);
    }
    // Item 1 "Other Groups" follows groups 1, 3 and 2; then the level and change count of
    // every group go into its configuration items. Nothing until there is a configuration.
    void updateStatusItems();
    // The six audio faults from the card's audio status; a bypass clears the analog
    // unlock and silence faults.
    void updateHwStatus(const cardAudioStatus& status) override;
    // The item's group with all its items.
    void printFaultItem(std::ostream& out, int32_t itemId);

private:
    generic_cfg* config = nullptr;
};
