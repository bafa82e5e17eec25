// The front-panel form of the menu against a simulated panel on a pseudo-terminal, in
// simulated time: the start-up log, the status LEDs, the panel's own actions, the link
// failure, the settings screens taking the rows, and the level screens' characters.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cfgTestItems.h"
#include "config/videvi_config.h"
#include "panelRig.h"
#include "recorders.h"
#include "ui/treeEditKey.h"
#include "ui/treeEditModule.h"

namespace {

// The root's entries in order: two screens that need no item, then the panel's actions.
constexpr treeItemDef panelMenu[] = {
    {-1, 330, 3, 0, "DIG LEVELS", "Digital Levels", 0, nullptr},
    {-1, 335, 3, 0, "DATE", "Date and Time", 0, nullptr},
    {-1, 322, 3, 0, "Contrast", "LCD Contrast", 0, nullptr},
    {-1, 327, 3, 0, "Log", "Start-up Log", 0, nullptr},
    {-1, 328, 3, 0, "Shutdown", "Shutdown", 0, nullptr},
    {-1, -1, 0, 0, nullptr, nullptr, 0, nullptr},
};
enum rootEntry { digitalLevels, dateScreen, contrastAction, logAction, shutdownAction };

const std::string mainMenuRow = "MAIN MENU    KQVR-FM";

class panelForm : public testing::Test {
protected:
    void SetUp() override {
        cfg.addAllConfigItems();
        cfg.attachLink(std::make_unique<recordingLink>());
        rig.attach(&form.panel());
        ASSERT_EQ(form.initDisplayDevice(4, 20, &quiet, &log), 0);
        ASSERT_EQ(form.TreeEditInit(&cfg, panelMenu, &log, 3, 1, 0, 20, &quiet, 0, 2, nullptr), 0);
    }
    // Polls every millisecond of simulated time; the results other than 0.
    std::vector<int> poll(int64_t microseconds) {
        std::vector<int> results;
        const int64_t end = rig.nowUs() + microseconds;
        while (rig.nowUs() < end) {
            const int result = form.pollEditor();
            if (result != 0) results.push_back(result);
            if (result == -2) break;
            rig.step(1000);
        }
        return results;
    }
    std::vector<int> press(uint8_t key) {
        rig.sim().pressKey(key);
        return poll(40000);
    }
    void leaveLog() { poll(1100000); }
    // From the root, onto the entry and right.
    std::vector<int> open(rootEntry entry) {
        for (int i = 0; i < entry; ++i) press(simFrontPanel::down);
        return press(simFrontPanel::right);
    }
    const std::string& row(int index) { return rig.sim().panel().screen[static_cast<size_t>(index)]; }
    const std::array<int, simFrontPanel::pins>& pins() { return rig.sim().panel().ledPins; }
    // The values a pin showed over the time, sampled every 50 ms.
    std::set<int> pinValues(int pin, int64_t microseconds) {
        std::set<int> seen;
        for (int64_t t = 0; t < microseconds; t += 50000) {
            poll(50000);
            seen.insert(pins()[static_cast<size_t>(pin)]);
        }
        return seen;
    }

    panelRig rig;
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    traceLevel quiet{0};
    videvi_config cfg;
    treeEditorModule form{rig.portPattern().c_str()};
};

TEST_F(panelForm, theStartUpLogGivesWayToTheMenuAfterASecond) {
    EXPECT_TRUE(form.logMode());
    EXPECT_EQ(form.logEntryCount(), 3);
    EXPECT_EQ(row(0).substr(4), " LCD UI Init    ");
    EXPECT_EQ(row(2).substr(4), " Tree Init Done ");
    EXPECT_EQ(row(3), std::string(20, ' '));
    leaveLog();
    EXPECT_FALSE(form.logMode());
    EXPECT_EQ(row(0), mainMenuRow);
    EXPECT_EQ(row(1).substr(0, 16), "-\x10" "Digital Levels");
}

// A hung-up panel line is closed, the port search finds the panel again within its
// period and the panel gets its screen back and answers keys.
TEST_F(panelForm, aPanelHungUpAndPluggedInAgainGetsItsScreenBack) {
    leaveLog();
    press(simFrontPanel::down);
    const std::array<std::string, 4> before = rig.sim().panel().screen;
    ASSERT_EQ(before[0], mainMenuRow);
    rig.hangUp();
    poll(100000);
    EXPECT_FALSE(form.panel().portOpen());
    rig.plugIn();
    for (int64_t waited = 0; waited < 3000000 && rig.sim().panel().screen != before; waited += 10000) poll(10000);
    EXPECT_TRUE(form.panel().portOpen());
    EXPECT_EQ(rig.sim().panel().screen, before);
    EXPECT_TRUE(rig.sim().panel().keyReporting);
    press(simFrontPanel::up);
    EXPECT_NE(rig.sim().panel().screen, before) << "keys are heard again";
    const auto entries = sink.entries();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const auto& e) { return e.text.find("hung up. Closing serial port") != std::string::npos; }),
              1);
}

TEST_F(panelForm, theLogKeepsTheNewestTwentyAndItsKeysClamp) {
    for (int i = 1; i <= 21; ++i) form.addToLogDisplay(("entry " + std::to_string(i)).c_str());
    ASSERT_EQ(form.logEntryCount(), treeEditorModule::logCapacity);
    EXPECT_EQ(form.logEntry(0).substr(5), "entry 2        ");  // three start-up entries and entry 1 dropped
    EXPECT_EQ(form.logEntry(19).substr(5, 8), "entry 21");
    EXPECT_EQ(row(3).substr(5, 8), "entry 21");

    for (int i = 0; i < 25; ++i) press(simFrontPanel::up);
    EXPECT_EQ(form.logScrollIndex(), 0);
    EXPECT_EQ(row(0).substr(4, 8), " entry 2");
    EXPECT_EQ(static_cast<uint8_t>(row(3)[4]), 224);  // later entries below
    for (int i = 0; i < 25; ++i) press(simFrontPanel::down);
    EXPECT_EQ(form.logScrollIndex(), 16);
    EXPECT_EQ(static_cast<uint8_t>(row(0)[4]), 222);  // earlier entries above
    EXPECT_EQ(row(3).substr(5, 8), "entry 21");
    EXPECT_TRUE(form.logMode());

    press(simFrontPanel::select);  // any other key leaves the log
    EXPECT_FALSE(form.logMode());
    EXPECT_EQ(row(0), mainMenuRow);
}

TEST_F(panelForm, statusRowsLightTheirLedsAndFlash) {
    leaveLog();
    struct ledCase {
        int row;
        int level;
        int firstPin;   // the LED's first element (pin 6 + 2 x LED)
        int secondPin;  // its second element
        int first;      // the element values when lit
        int second;
        bool flashesForGood;
    };
    const ledCase cases[] = {
        {1, 1, 10, 9, 40, 40, false},  // warning: LED 2, both elements
        {0, 2, 12, 11, 40, 0, false},  // error: LED 3, the first element only
        {2, 0, 8, 7, 0, 40, false},    // OK: LED 1, the second element only
        {3, 7, 6, 5, 40, 0, true},     // out of range: LED 0 red, flashing for good
    };
    for (const ledCase& c : cases) {
        form.setStatusLevel(c.row, c.level, false);
        const int lit = std::max(c.first, c.second);
        const int litPin = c.first > 0 ? c.firstPin : c.secondPin;
        EXPECT_EQ(pinValues(litPin, 1000000), (std::set<int>{0, lit})) << "row " << c.row;
        poll(11000000);  // the LEDs follow the rows at the once-a-second update
        const std::set<int> later = pinValues(litPin, 1000000);
        const std::set<int> expected = c.flashesForGood ? std::set<int>{0, lit} : std::set<int>{lit};
        EXPECT_EQ(later, expected) << "row " << c.row;
        if (!c.flashesForGood) {
            EXPECT_EQ(pins()[static_cast<size_t>(c.firstPin)], c.first) << "row " << c.row;
            EXPECT_EQ(pins()[static_cast<size_t>(c.secondPin)], c.second) << "row " << c.row;
        }
    }
}

TEST_F(panelForm, theShutdownActionShowsTheBannerAndEndsThePoll) {
    leaveLog();
    EXPECT_EQ(open(shutdownAction), std::vector<int>{-2});
    EXPECT_FALSE(form.displayLinkFailed()) << "an orderly end";
    EXPECT_EQ(row(0), std::string(20, '\xDC'));
    EXPECT_EQ(row(1), "...Marovane....     ");
    EXPECT_EQ(row(2), "..System Shutdown...");
    EXPECT_EQ(row(3), std::string(20, '\xDC'));
    EXPECT_EQ(rig.sim().panel().backlight, 0);
    EXPECT_EQ(pins()[12], 5);  // every LED red at brightness 5
}

TEST_F(panelForm, threeSilentAnswersEndThePollWithALinkFailure) {
    leaveLog();
    rig.sim().faultModes().silent = true;
    std::vector<int> results = press(simFrontPanel::down);
    for (const int r : poll(2000000)) results.push_back(r);
    EXPECT_EQ(results.back(), -2);
    EXPECT_TRUE(form.displayLinkFailed());
}

// A key report with a code the keypad never sends, one of the driver's own events among
// them, is no key: the menu keeps its screen and its link, and the next key moves it.
TEST_F(panelForm, codesTheKeypadNeverSendsLeaveTheMenuRunning) {
    leaveLog();
    const uint8_t foreign[] = {0, 7, 24, 26, 27, 29, 255};
    bool down = true;
    for (const uint8_t code : foreign) {
        const auto shown = rig.sim().panel().screen;
        EXPECT_TRUE(press(code).empty()) << "code " << int(code);
        EXPECT_EQ(rig.sim().panel().screen, shown) << "code " << int(code);
        press(down ? simFrontPanel::down : simFrontPanel::up);
        EXPECT_NE(rig.sim().panel().screen, shown) << "a key after code " << int(code);
        down = !down;
    }
    EXPECT_FALSE(form.displayLinkFailed());
}

TEST_F(panelForm, aSettingsScreenHasTheRowsUntilTheNextKeyAfterIt) {
    leaveLog();
    open(contrastAction);
    EXPECT_TRUE(form.panel().settingsScreenActive());
    EXPECT_EQ(row(0), "CONTRAST=120 **** \x20\x20");
    press(simFrontPanel::up);
    EXPECT_EQ(row(0).substr(0, 12), "CONTRAST=122");
    EXPECT_EQ(row(1).substr(0, 4), " \xE0/\xDE");
    poll(6000000);  // the quiet period accepts
    EXPECT_FALSE(form.panel().settingsScreenActive());
    EXPECT_EQ(form.panel().contrast(), 122);
    EXPECT_EQ(rig.sim().panel().powerUpSaves, 1);  // with the boot text on the rows
    const auto shown = rig.sim().panel().screen;
    poll(2000000);
    EXPECT_EQ(rig.sim().panel().screen, shown);  // nothing redrawn meanwhile
    press(simFrontPanel::down);
    EXPECT_EQ(row(0), mainMenuRow);
}

TEST_F(panelForm, theLevelScreensLoadTheLevelCharacters) {
    leaveLog();
    const std::array<uint8_t, 8> averageFill{42, 21, 42, 21, 42, 21, 42, 0};
    const std::array<uint8_t, 8> blank{};
    EXPECT_EQ(rig.sim().panel().characters[0], blank);
    open(digitalLevels);
    EXPECT_EQ(rig.sim().panel().characters[0], averageFill);
    press(simFrontPanel::left);
    EXPECT_EQ(rig.sim().panel().characters[0], blank);
}

TEST_F(panelForm, theLogActionShowsTheLogAgainForASecond) {
    leaveLog();
    open(logAction);
    EXPECT_TRUE(form.logMode());
    EXPECT_EQ(row(0).substr(5, 11), "LCD UI Init");
    leaveLog();
    EXPECT_FALSE(form.logMode());
}

TEST_F(panelForm, bootTextAndPowerUpColoursAreWrittenToThePanel) {
    leaveLog();
    form.setLedPowerUpState(0, 0, false);
    form.dispBootText(0, "  ...Velmor....", false);
    form.dispBootText(3, "    initializing...", true);
    EXPECT_EQ(rig.sim().panel().powerUpSaves, 1);
    poll(100000);
    EXPECT_EQ(row(0), mainMenuRow);  // the menu is back after the save
}

TEST(panelFormWithoutPanel, theFailureIsLoggedAndBootTextIsRefused) {
    panelRig rig;
    rig.sim().faultModes().silent = true;
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    traceLevel quiet{0};
    treeEditorModule form{rig.portPattern().c_str()};
    rig.attach(&form.panel());
    EXPECT_EQ(form.initDisplayDevice(4, 20, &quiet, &log), 1);
    ASSERT_EQ(form.logEntryCount(), 1);
    EXPECT_EQ(form.logEntry(0).substr(5, 13), "LCD Init Fail");
    form.dispBootText(0, "text", true);
    const auto entries = sink.entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_NE(entries.back().text.find("Err #22001 "), std::string::npos);
}

}  // namespace
