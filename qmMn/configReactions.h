// How qmMn answers changed settings (audio routing, bypass, the power-off and restart
// commands, a change of the operating mode) and how it initiates a shutdown: the board
// told, the fault raised, the shutdown record published and the shutdown timer started.
#pragma once

#include <cstdint>

#include "services/cppTimer.h"
#include "services/trace.h"

class ErrTrcLog;
class generic_cfg;

// What the reactions act on; the main module hands over the card, the board, the fault
// object and the status publication.
class reactionTargets {
public:
    virtual ~reactionTargets() = default;
    virtual void setAnalogToDigitalRouting(bool on) = 0;
    virtual void setBypass(bool on) = 0;
    // Asks the interface board, forced, to power the unit off or to restart it.
    virtual void requestBoardShutdown(bool powerOff) = 0;
    virtual void setFaultActive(int32_t item) = 0;
    // One pass of the time keeper and the interface board.
    virtual void serviceTimingAndBoard() = 0;
    // Marks the shutdown record (flag and time) and publishes it.
    virtual void publishShutdown() = 0;
};

class configReactions {
public:
    // Item ids the reactions read and write.
    static constexpr int32_t itemBypass = 10;        // Bypass_Enbl
    static constexpr int32_t itemRouteAnalog = 30;   // Rte_Anlg2Dgtl
    static constexpr int32_t itemPowerOff = 50;      // POWEROFF_CMD
    static constexpr int32_t itemRestart = 51;       // SYSRESTART_CMD
    static constexpr int32_t itemSetDefaultSmx = 76; // SET_DEF_SMX
    static constexpr int32_t itemOperatingMode = 77; // PrmryCarrierCfg
    static constexpr int32_t faultExciterOutput = 0;
    static constexpr int reactionDelayMs = 1000;

    // The timer is the process's shutdown timer; the trace level is the main module's.
    configReactions(generic_cfg& cfg, reactionTargets& targets, cppTimer& shutdownTimer, ErrTrcLog* log,
                    traceLevel* trace);

    // first: the call at the end of start-up, which applies routing, bypass and the
    // power commands without looking at the items' changed marks.
    void processConfigChange(bool first);
    // The first call starts the shutdown timer (a delay of 0 leaves it expired at once);
    // every call tells the board, raises the exporter-output fault and publishes the
    // shutdown record.
    void initiateShutdown(int delayMs, bool powerOff);

    // Cleared once before the main loop: a shutdown told to the board during start-up
    // does not end the loop by its timer.
    void clearShutdownInitiated() { shutdownInitiated_ = false; }
    // True when a shutdown was initiated and its timer has run out.
    bool shutdownDue() const { return shutdownInitiated_ && tmrExpired(&timer_); }
    // Set by every initiation and never cleared: the way out is the halt path.
    bool processInitiated() const { return processInitiated_; }
    int32_t lastOperatingMode() const { return lastMode_; }

private:
    int32_t item(int32_t id) const;
    // With first, true; else the item's changed mark, cleared.
    bool changed(int32_t id, bool first);

    generic_cfg& cfg_;
    reactionTargets& targets_;
    cppTimer& timer_;
    ErrTrcLog* log_;
    traceLevel* trace_;
    bool shutdownInitiated_ = false;
    bool processInitiated_ = false;
    int32_t lastMode_ = -1;
};
