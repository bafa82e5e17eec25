// The control unit's reactions to configuration changes that the menu editor collected
// (status rows, pop-ups, the power-down confirmation, factory defaults, the station and
// mode refresh), and the feeding of new shared status records to the editor.
#pragma once

#include <cstdint>
#include <string>

#include "services/trace.h"

class ErrTrcLog;
class cuStatusFeed;
class generic_cfg;
class treeEditor;

namespace cuItem {
constexpr int32_t userIfVersion = 0;
constexpr int32_t useGpsTime = 17;
constexpr int32_t powerOffRequest = 49;
constexpr int32_t powerOffCommand = 50;
constexpr int32_t restartCommand = 51;
constexpr int32_t dspHwFault = 53;
constexpr int32_t operatingMode = 77;
constexpr int32_t stationShortName = 135;
constexpr int32_t extIfVersion = 312;
constexpr int32_t factoryDefaults = 319;
}  // namespace cuItem

// Modes 4 and 5 run an AM carrier.
inline bool isAmOperatingMode(int32_t mode) { return mode == 4 || mode == 5; }

class cuReactions {
public:
    // Factory defaults: the pop-up is served this many rounds, this long each, before the
    // maintenance tool runs.
    static constexpr int factoryPollRounds = 100;
    static constexpr int64_t factoryPollUs = 10000;

    // programDirectory: where the maintenance tool for factory defaults lies.
    cuReactions(generic_cfg& cfg, cuStatusFeed& feed, std::string programDirectory, traceLevel* trace,
                ErrTrcLog* log);

    void setEditor(treeEditor* editor) { editor_ = editor; }

    // Acts on the editor's changed items in order, clears them, then refreshes the station
    // and mode when due; a pop-up says that the exporter restarts when a save in the menu
    // changed its operating mode.
    void processCfgChanges();
    // A factory-defaults request that the master already held when this process
    // subscribed (the item is not saved, but a configuration text can set it) would erase
    // the configuration and restart at every start: it is dropped from the changes and
    // cleared, so that a request made later from the menu is a change again.
    void dropFactoryDefaultsHeldAtStart();
    void onPowerDownConfirm(bool confirmed);
    // The editor's title takes the station's call sign and band from the configuration.
    void refreshStationAndMode();
    // Rows 0-3 show the levels of items 55, 57, 60 and 61.
    void updateStatusRow(int row);
    void setBootSplash();
    // New shared status records to the editor in channel order 0, 1, 4, 3, 2, 5, 7, and
    // the exporter's records taken back from it once they are not its status now (never
    // written since its start, or no longer renewed); the configuration registered anew
    // once the status feed follows a new exporter that runs; the DSP fault pop-up once per
    // run. Returns 1.
    int pollStatusAreas();

private:
    void factoryDefaults();
    bool runTool(const char* option);
    int32_t intValue(int32_t id) const;

    generic_cfg& cfg_;
    cuStatusFeed& feed_;
    std::string toolPath_;
    traceLevel* trace_;
    ErrTrcLog* log_;
    treeEditor* editor_ = nullptr;
    int32_t lastOperatingMode_ = -1;
    bool dspPopupShown_ = false;
};

// The power-down and restart fall-back: once POWEROFF_CMD (SYSRESTART_CMD) has stayed set
// for more than afterSeconds whole seconds of the monotonic clock, "/mnt/run/qmUpgrade.x -s" ("-r")
// runs, once until the item is cleared. Each loop keeps its own.
class cuFallBack {
public:
    static constexpr uint32_t afterSeconds = 10;

    void check(const generic_cfg& cfg);

private:
    uint32_t powerDownStart_ = 0;
    uint32_t restartStart_ = 0;
    bool powerDownRan_ = false;
    bool restartRan_ = false;
};
