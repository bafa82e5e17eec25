// The exporter's configuration: the framework filled with the exporter's three files,
// seven item groups and its table of items with ids 0 to 319. qmMn activates it as the
// master, qmCU as a client that defines the same items before it subscribes to them.
#pragma once

#include <cstdint>

#include "config/exporterItemRow.h"
#include "config/generic_cfg.h"

class videvi_config : public generic_cfg {
public:
    videvi_config() = default;
    ~videvi_config() override = default;

    // Keeps the flash manager and its area index, sets up the configuration (mode,
    // trace level, log, the link under the process name with key path "." and id 'A',
    // receive size 10000). Master: adds the files and groups, defines every item at its
    // default and reads the text files over them; returns 0. Client, or a link that
    // failed: only the files and groups, and the link's result.
    int activateItemsAll(traceLevel* level, ErrTrcLog* log, int32_t mode, const char* processName,
                         qmFlashManager* flashManager, int32_t flashAreaIndex);
    // The three files (not saved, primary with the flash area, secondary; 2 seconds
    // between flash writes) and the seven groups.
    void initConfigFiles();
    // Defines the item with this id, or the whole run of entries that starts at it;
    // adds the files and groups first when they are not there yet.
    void defineConfigItem(int32_t id);
    // Every item, ids 0 to 319 in ascending order.
    void addAllConfigItems();

    int primaryFileIndex() const { return primaryFile; }
    int secondaryFileIndex() const { return secondaryFile; }
    int notSavedFileIndex() const { return notSavedFile; }

private:
    void addRow(const exporterItems::itemRow& row);
    void defineRun(const exporterItems::itemRun& run);

    int32_t primaryFile = 0;
    int32_t secondaryFile = 0;
    int32_t notSavedFile = 0;
    int32_t flashArea = 0;
    bool filesReady = false;
};
