// The reactions to changed settings and the initiation of a shutdown.
#include "qmMn/configReactions.h"

#include "config/generic_cfg.h"
#include "services/errTrcLog.h"

// Turns changed settings into calls on the targets and carries a shutdown through.
// processConfigChange reads the present value of an item whose mark is set and passes it on; its
// power-off, restart and mode branches end in initiateShutdown. The configuration, the targets and
// the timer are held by reference and must outlive this object.
configReactions::configReactions(generic_cfg& cfg, reactionTargets& targets, cppTimer& shutdownTimer,
                                 ErrTrcLog* log, traceLevel* trace)
    : cfg_(cfg), targets_(targets), timer_(shutdownTimer), log_(log), trace_(trace) {}

int32_t configReactions::item(int32_t id) const { return cfg_.registry().intValueOr(id, 0); }

// With first the mark is not taken, so a mark set by then still triggers the next ordinary pass.
bool configReactions::changed(int32_t id, bool first) { return first || cfg_.takeChangedFlag(id, true); }

void configReactions::processConfigChange(bool first) {
    if (changed(itemRouteAnalog, first)) {
        const bool on = item(itemRouteAnalog) != 0;
        targets_.setAnalogToDigitalRouting(on);
        log_message(log_, 6, "%s", on ? "Analog routed to Digital" : "Analog NOT routed to Digital");
    }
    if (changed(itemBypass, first)) {
        const bool on = item(itemBypass) != 0;
        targets_.setBypass(on);
        log_message(log_, 6, "%s", on ? "Bypass Enabled" : "Bypass Disabled");
    }
    // The restart item's mark is looked at only when the power-off item's was clear.
    if (changed(itemPowerOff, first) || changed(itemRestart, false)) {
        if (item(itemPowerOff) != 0) {
            initiateShutdown(reactionDelayMs, true);
        } else if (item(itemRestart) != 0) {
            initiateShutdown(reactionDelayMs, false);
        }
    }
    // lastMode_ is -1 until the first pass, which therefore only records the mode; a later pass
    // that finds 1 turned into 3 restarts.
    const int32_t mode = item(itemOperatingMode);
    if (lastMode_ != -1 && lastMode_ != mode) {
        QM_TRACE(trace_, -1, "Restarting Marovane\n");
        cfg_.setIntValue(itemSetDefaultSmx, 1);
        initiateShutdown(reactionDelayMs, false);
    }
    lastMode_ = mode;
}

void configReactions::initiateShutdown(int delayMs, bool powerOff) {
    // Later calls leave the running timer alone, so they cannot put off the end; 1000 ms is
    // started as 1.0 s.
    if (!shutdownInitiated_) {
        shutdownInitiated_ = true;
        tmrStart(&timer_, static_cast<float>(delayMs) / 1000.0f);
    }
    // A power-off already set wins over a restart: with powerOff false the board is still told to
    // power off.
    const bool powerOffSet = item(itemPowerOff) != 0;
    if (powerOff || powerOffSet) {
        if (!powerOffSet) cfg_.setIntValue(itemPowerOff, 1);
        targets_.requestBoardShutdown(true);
    } else {
        if (item(itemRestart) == 0) cfg_.setIntValue(itemRestart, 1);
        targets_.requestBoardShutdown(false);
    }
    targets_.setFaultActive(faultExciterOutput);
    targets_.serviceTimingAndBoard();
    processInitiated_ = true;
    log_message(log_, 6, "Initiating Shutddown");
    targets_.publishShutdown();
    targets_.serviceTimingAndBoard();
}
