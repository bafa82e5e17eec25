// The reactions to changed settings: routing and bypass handed to the card, the power
// commands (power-off winning) and a change of the operating mode that restarts the unit,
// and the shutdown timer that only the first initiation starts.
#include "qmMn/configReactions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configuredExporter.h"
#include "fakeClock.h"

namespace {

constexpr int32_t itemBypass = 10;
constexpr int32_t itemRoute = 30;
constexpr int32_t itemPowerOff = 50;
constexpr int32_t itemRestart = 51;
constexpr int32_t itemSetDefaultSmx = 76;
constexpr int32_t itemMode = 77;

// Appends each call as a word to one list, so comparing that list checks which calls came, with
// what argument and in what order.
struct recordingTargets final : reactionTargets {
    void setAnalogToDigitalRouting(bool on) override { calls.push_back(on ? "route 1" : "route 0"); }
    void setBypass(bool on) override { calls.push_back(on ? "bypass 1" : "bypass 0"); }
    void requestBoardShutdown(bool powerOff) override { calls.push_back(powerOff ? "power off" : "restart"); }
    void setFaultActive(int32_t item) override { calls.push_back("fault " + std::to_string(item)); }
    void serviceTimingAndBoard() override { calls.push_back("serve"); }
    void publishShutdown() override { calls.push_back("record"); }
    std::vector<std::string> calls;
};

struct reactionsRig {
    // EXPECT and not ASSERT, because a constructor cannot leave by ASSERT's return; a unit that is
    // not ready fails the test but lets it run on. Marks left from setting up are cleared, so that
    // a later pass sees only those the test itself causes.
    reactionsRig() {
        EXPECT_TRUE(unit.ready);
        clearMarks();
    }
    void clearMarks() {
        // Called for its effect alone: taking a flag with true clears it, and the result is
        // dropped.
        for (int32_t id = 0; id < 320; ++id) unit.cfg.takeChangedFlag(id, true);
    }
    int32_t item(int32_t id) {
        // The result of the read is ignored; -1 is a value that no comparison here expects, so a
        // read that writes nothing shows up as a mismatch.
        int32_t value = -1;
        unit.cfg.getIntValue(id, &value);
        return value;
    }
    fakeClock clock;
    configuredExporter unit;
    recordingTargets targets;
    cppTimer timer{};
    traceLevel trace{0};
    // Last, since members are built in the order of declaration and this one is given those above
    // it.
    configReactions reactions{unit.cfg, targets, timer, &unit.log, &trace};
};

// The calls one initiation makes, in order. They are five, so two initiations give ten, and the
// second's request stands at index 5.
const std::vector<std::string> initiation(const char* request) {
    return {request, "fault 0", "serve", "record", "serve"};
}

TEST(configReactions, theFirstCallAppliesEverythingAndPowerOffWinsOverRestart) {
    const struct {
        const char* name;
        int32_t powerOff;
        int32_t restart;
        const char* request;  // null: the board is not told
    } cases[] = {
        {"neither", 0, 0, nullptr},
        {"power-off", 1, 0, "power off"},
        {"restart", 0, 1, "restart"},
        {"both", 1, 1, "power off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case, so no call or begun shutdown carries over from the one
        // before.
        reactionsRig rig;
        rig.unit.cfg.setIntValue(itemRoute, 1);
        rig.unit.cfg.setIntValue(itemPowerOff, c.powerOff);
        rig.unit.cfg.setIntValue(itemRestart, c.restart);
        rig.reactions.processConfigChange(true);
        // Bypass is expected although the test never set it: the first pass applies it without a
        // mark. Its value is read back from the configuration, not assumed.
        std::vector<std::string> expected = {"route 1", rig.item(itemBypass) ? "bypass 1" : "bypass 0"};
        // With both items set the list still holds one request: two settings and five calls, seven
        // in all.
        if (c.request) {
            for (const std::string& call : initiation(c.request)) expected.push_back(call);
        }
        EXPECT_EQ(rig.targets.calls, expected);
        EXPECT_EQ(rig.reactions.processInitiated(), c.request != nullptr);
        // A shutdown told during start-up does not end the loop by its timer.
        rig.reactions.clearShutdownInitiated();
        rig.clock.advanceUs(5000000);
        EXPECT_FALSE(rig.reactions.shutdownDue());
    }
}

TEST(configReactions, laterCallsReactOnlyToItemsMarkedChanged) {
    reactionsRig rig;
    rig.reactions.processConfigChange(true);
    rig.targets.calls.clear();
    rig.clearMarks();

    rig.unit.cfg.setIntValue(itemBypass, 1);
    rig.reactions.processConfigChange(false);
    EXPECT_EQ(rig.targets.calls, std::vector<std::string>{"bypass 1"});

    // The restart item's change alone restarts; the set power-off item is not re-read
    // as a change.
    rig.targets.calls.clear();
    // The marks are not cleared before this pass, so a list without a second "bypass 1" also shows
    // that a handled change is not reported again.
    rig.unit.cfg.setIntValue(itemRestart, 1);
    rig.reactions.processConfigChange(false);
    EXPECT_EQ(rig.targets.calls, initiation("restart"));
    EXPECT_EQ(rig.item(itemPowerOff), 0);
}

TEST(configReactions, anOperatingModeChangeRestartsWithTheSmxDefaultsButNeverTheFirstValue) {
    reactionsRig rig;
    rig.unit.cfg.setIntValue(itemMode, 1);
    rig.unit.cfg.setIntValue(itemSetDefaultSmx, 0);  // as the start leaves it
    rig.reactions.processConfigChange(true);
    // Two calls are the route and the bypass; a restart would have added five more.
    EXPECT_TRUE(rig.targets.calls.size() == 2) << "the first value seen never restarts";
    EXPECT_EQ(rig.item(itemSetDefaultSmx), 0);
    EXPECT_EQ(rig.reactions.lastOperatingMode(), 1);

    rig.clearMarks();
    rig.targets.calls.clear();
    // The mode goes from the remembered 1 to 4, and that difference is what restarts the unit.
    rig.unit.cfg.setIntValue(itemMode, 4);
    rig.reactions.processConfigChange(false);
    EXPECT_EQ(rig.targets.calls, initiation("restart"));
    EXPECT_EQ(rig.item(itemSetDefaultSmx), 1);
    EXPECT_EQ(rig.item(itemRestart), 1);
    EXPECT_EQ(rig.reactions.lastOperatingMode(), 4);

    // Setting the restart item marked it, so the next pass tells the board once more.
    rig.targets.calls.clear();
    rig.reactions.processConfigChange(false);
    EXPECT_EQ(rig.targets.calls, initiation("restart"));
}

TEST(configReactions, onlyTheFirstInitiationStartsTheTimer) {
    reactionsRig rig;
    rig.reactions.initiateShutdown(1000, true);
    EXPECT_EQ(rig.item(itemPowerOff), 1) << "the power-off argument sets the item";
    rig.clock.advanceUs(600000);
    // Comes 600 ms into a delay of 1000 ms. Had it restarted the timer, the end would move to 1600
    // ms, and the check at 1100 ms below would fail.
    rig.reactions.initiateShutdown(1000, false);
    EXPECT_EQ(rig.targets.calls.size(), 10u);
    EXPECT_EQ(rig.targets.calls[5], "power off") << "the set power-off item still wins";
    EXPECT_FALSE(rig.reactions.shutdownDue());
    rig.clock.advanceUs(500000);
    EXPECT_TRUE(rig.reactions.shutdownDue()) << "neither restarted nor shortened by the second call";

    // A new rig, because the timer of the first is already running and a second initiation would
    // leave it as it is.
    reactionsRig atOnce;
    atOnce.reactions.initiateShutdown(0, false);
    EXPECT_TRUE(atOnce.reactions.shutdownDue()) << "a delay of 0 ends the loop in the same pass";
    EXPECT_EQ(atOnce.item(itemRestart), 1);
}

}  // namespace
