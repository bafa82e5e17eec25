// The exporter's configuration set-up: activation, files and groups, and the definition
// of its items from the item table.
#include "config/videvi_config.h"

#include <cstdio>
#include <string>

#include "config/exporterItemTable.h"
#include "config/exporterItemsCore.h"

namespace {

// Sets up the exporter's configuration and turns the static item table into configuration items.
// Activation hands over the flash manager, runs the base set-up and registers files and groups; a
// master whose set-up succeeded then defines its items and reads the files. Definition goes by id:
// a single row is added directly, a run is expanded into its entries, and both paths end in
// addRow. addRow relies on the file indices that initConfigFiles stores, so the files must be
// registered before an item is added.
constexpr int32_t itemAccess = 255;
constexpr int32_t secondsBetweenFlashWrites = 2;
constexpr int receiveSize = 10000;

struct groupRow {
    int32_t id;
    const char* name;
};
// In this order they are the groups 'A' to 'G' of the group lists.
constexpr groupRow exporterGroups[] = {
    {1, "Basic config Parameters"},
    {2, "Core operating Parameters"},
    {4, "SMX Parameters"},
    {8, "Station Information Parameters"},
    {16, "Scheduling Parameters"},
    {32, "Service Information parameters"},
    {64, "Service Detail Data"},
};

}  // namespace

int videvi_config::activateItemsAll(traceLevel* level, ErrTrcLog* log, int32_t newMode,
                                    const char* processName, qmFlashManager* flashManager,
                                    int32_t flashAreaIndex) {
    flash().setManager(flashManager);
    // Must be stored before initConfigFiles runs, which passes it on to the primary file.
    flashArea = flashAreaIndex;
    const int result = setupCfg({processName, ".", 'A', receiveSize}, newMode, level, log);
    // On this path no item is defined here. The files are registered all the same, so a later
    // defineConfigItem finds filesReady set and does not add them again.
    if (result != 0 || newMode != masterMode) {
        initConfigFiles();
        return result;
    }
    QM_TRACE(context().traceLevelPointer(), 2, "Subscribe all...");
    initConfigFiles();
    addAllConfigItems();
    QM_TRACE(context().traceLevelPointer(), 2, "Read files...");
    readFilesAll();  // file 0 has no path and file 2 is usually absent: always 1
    return 0;
}

void videvi_config::initConfigFiles() {
    // The flag is not tested here, so each call registers the files and groups; defineConfigItem
    // makes the test before it calls.
    filesReady = true;
    notSavedFile = addCfgFile(nullptr, "Not saved data", secondsBetweenFlashWrites, -1);
    // Only this file is given the flash area index; the other two pass -1 in its place.
    primaryFile = addCfgFile("qmPrimeConfig.cfg", "Primary System Configuration", secondsBetweenFlashWrites,
                             flashArea);
    secondaryFile = addCfgFile("qmSecondaryConfig.cfg", "Secondary configuration data",
                               secondsBetweenFlashWrites, -1);
    for (const groupRow& group : exporterGroups) addCfgGroup(group.id, group.name);
}

void videvi_config::defineConfigItem(int32_t id) {
    if (!filesReady) {
        QM_TRACE(context().traceLevelPointer(), 4, "Initialize files");
        initConfigFiles();
        QM_TRACE(context().traceLevelPointer(), 4, "Initialize files done");
    }
    if (const exporterItems::itemRow* row = exporterItems::findRow(id)) {
        addRow(*row);
    } else if (const exporterItems::itemRun* run = exporterItems::findRunStart(id)) {
        // Adds all entries of the run in one call, not just the item with this id.
        defineRun(*run);
    } else if (!exporterItems::reservedId(id)) {
        QM_TRACE(context().traceLevelPointer(), 7, "No work done to add %i", id);
    }
}

void videvi_config::addAllConfigItems() {
    for (int32_t id = 0; id < exporterItems::itmMAX_ITEM; ++id) {
        QM_TRACE(context().traceLevelPointer(), 8, "Add %i ", id);
        defineConfigItem(id);
    }
    QM_TRACE(context().traceLevelPointer(), 3, "itmMAX_ITEM = %i", exporterItems::itmMAX_ITEM);
}

void videvi_config::addRow(const exporterItems::itemRow& row) {
    // A row marked with anything other than P goes to the not saved file; no row reaches the
    // secondary file this way.
    const int file = row.file == exporterItems::P ? primaryFile : notSavedFile;
    switch (row.type) {
        case cfgType::intItem:
            addIntItem(file, row.id, row.group, itemAccess, row.integer, row.min, row.max, row.key,
                       row.longName, nullptr, row.help, row.lookup, row.units);
            break;
        case cfgType::boolItem:
            addBoolItem(file, row.id, row.group, itemAccess, row.integer != 0 ? 1 : 0, row.min, row.max,
                        row.key, row.longName, nullptr, row.help, row.lookup);
            break;
        case cfgType::floatItem:
            addFloatItem(file, row.id, row.group, itemAccess, row.real, row.min, row.max, row.key,
                         row.longName, nullptr, row.help, row.units);
            break;
        case cfgType::ipItem:
            addIpItem(file, row.id, row.group, itemAccess, row.ip, row.key, row.longName, nullptr, row.help);
            break;
        case cfgType::macItem:
            addMacItem(file, row.id, row.group, itemAccess, row.mac, row.key, row.longName, nullptr, row.help);
            break;
        case cfgType::dateTimeItem: {
            // The row's default fields are not used for this type: the item starts from an
            // all-zero time.
            const qmtime_s zero{};
            addTimeItem(file, row.id, row.group, itemAccess, &zero, row.key, row.longName, nullptr, row.help);
            break;
        }
        case cfgType::stringItem:
            addStringItem(file, row.id, row.group, itemAccess, row.text, row.min, row.max, row.key,
                          row.longName, nullptr, row.help, row.validChars);
            break;
        default:
            break;
    }
    // The add calls take no rule, so the item is looked up by id once it has been added. The null
    // check covers a row that left no item, such as one of a type the switch does not handle.
    if (row.rule) {
        if (data_itm_Base* item = getItem(row.id)) item->setValueRule(row.rule);
    }
}

void videvi_config::defineRun(const exporterItems::itemRun& run) {
    using namespace exporterItems;
    for (int32_t entry = 0; entry < run.entries; ++entry) {
        char number[12];
        // Pads to at least two digits: entry 3 gives "03" and entry 12 gives "12". Twelve bytes
        // hold any 32-bit number with its sign and terminator.
        snprintf(number, sizeof number, "%02d", static_cast<int>(entry));
        for (int32_t m = 0; m < run.memberCount; ++m) {
            const runMember& member = run.members[m];
            // Ids run entry by entry with the members side by side: with firstId 150 and 3
            // members, member 1 of entry 2 gets 150 + 6 + 1 = 157.
            const int32_t id = run.firstId + entry * run.memberCount + m;
            const std::string key = member.keyStem + std::string(number);
            const std::string longName = member.longNameStem + std::string(number) + member.longNameTail;
            // A defaults table follows the same order as the ids, so it must hold entries times
            // memberCount values; without one, all items of the run share commonDefault.
            int32_t value = run.defaults ? run.defaults[entry * run.memberCount + m] : run.commonDefault;
            int32_t carrier = 0;
            // The carrier item may not be defined yet, and then the run's own default stands.
            // During activation this runs before the files are read, so a carrier setting that
            // comes from a file has no effect on this default.
            if (id == firstMpsSizeId && isItemDefined(primaryCarrierCfgId) &&
                getIntValue(primaryCarrierCfgId, &carrier) == 0 && carrier == noMpsCarrierCfg) {
                value = 0;
            }
            // A run's members are either bool or integer: any type other than boolItem becomes an
            // integer row. All of them go to the primary file.
            addRow(member.type == cfgType::boolItem
                       ? boolRow(id, key.c_str(), P, run.group, value, member.min, member.max, member.lookup,
                                 longName.c_str(), member.help)
                       : intRow(id, key.c_str(), P, run.group, value, member.min, member.max, nullptr,
                                member.lookup, longName.c_str(), member.help));
        }
    }
}
