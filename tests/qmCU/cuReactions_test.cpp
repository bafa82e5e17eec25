// The control unit's reactions to configuration changes, against the exporter's
// configuration as master in this process (its changes reach the editor as the master's
// updates reach a client), with recorded machine actions and a clock the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cfgTestItems.h"
#include "config/videvi_config.h"
#include "fakeClock.h"
#include "qmCU/cuMenuTables.h"
#include "qmCU/cuReactions.h"
#include "qmCU/cuStatusFeed.h"
#include "recorders.h"
#include "tempDir.h"
#include "treeTestForm.h"
#include "ui/treeEditKey.h"
#include "workingDir.h"

namespace {

using commandList = std::vector<std::vector<std::string>>;

class cuReactionsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(cfg.activateItemsAll(&level, &log, generic_cfg::masterMode, "qmMn.x", nullptr, -1), 0);
        startMenu();
    }
    void startMenu() {
        ASSERT_EQ(form.TreeEditInit(&cfg, cuMenuTable, &log, 3, 1, 0, 20, &level, 1, 2, nullptr), 0);
        reactions.setEditor(&form);
        // As after a client's subscription: only what differs is marked, here nothing.
        cfg.changedItems().clear();
        for (int row = 0; row < 4; ++row) reactions.updateStatusRow(row);
        changes();
    }
    // The master's changes as the menu loop sees them.
    void changes() {
        if (form.pollEditor() > 0) reactions.processCfgChanges();
        form.writeDisplay();
    }
    void set(int32_t id, int32_t value) {
        cfg.setIntValue(id, value);
        changes();
    }
    int32_t value(int32_t id) {
        int32_t v = -1;
        cfg.getIntValue(id, &v);
        return v;
    }
    // The title row of the pop-up on screen, then the pop-up answered.
    std::string answerPopup(int32_t key = treeEditKey::selectKey) {
        form.writeDisplay();
        const std::string title = form.popupPending() ? form.line(0) : "";
        form.key(key);
        return title;
    }

    tempDir dir;
    workingDir cwd{dir.path()};
    fakeClock clock;
    recordingMachine machine;
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    traceLevel level{0};
    videvi_config cfg;
    sharedStatusMem unopened;
    cuStatusFeed feed{unopened};
    treeTestForm form;
    cuReactions reactions{cfg, feed, "/opt/unit", &level, &log};
};

TEST_F(cuReactionsTest, aPowerDownRequestIsConfirmedOrCancelled) {
    set(49, 1);
    EXPECT_EQ(answerPopup(treeEditKey::cancelPressed), "!Power Down Request!");
    EXPECT_EQ(value(49), 0);
    EXPECT_EQ(value(50), 0) << "cancel clears the request only";
    changes();
    EXPECT_FALSE(form.popupPending());

    set(49, 1);
    EXPECT_EQ(answerPopup(), "!Power Down Request!");
    EXPECT_EQ(value(49), 0);
    EXPECT_EQ(value(50), 1);
    changes();
    EXPECT_EQ(answerPopup(), "!!!! Power Down !!!!");
}

TEST_F(cuReactionsTest, popUpsByItem) {
    struct popupCase {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> sets;  // in order, each in a pass of its own
        std::string title;                               // "" none
    };
    const popupCase cases[] = {
        {"power down", {{50, 1}}, "!!! Power Down !!!"},
        {"extended restart", {{17, 1}, {312, 30}, {51, 1}}, "!Extended Restart!"},
        {"restart on old firmware", {{17, 1}, {312, 29}, {51, 1}}, "! System Restart !"},
        {"restart without GPS time", {{17, 0}, {312, 30}, {51, 1}}, "! System Restart !"},
        {"mode 1 to 2 from the master", {{77, 2}}, ""},
        {"item 58 alone", {{58, 3}}, ""},
    };
    for (const popupCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const int32_t id : {50, 51}) set(id, 0);
        set(77, 1);
        while (form.popupPending()) answerPopup();
        for (const auto& [id, v] : c.sets) set(id, v);
        const std::string shown = form.popupPending() ? form.line(0) : "";
        EXPECT_NE(shown.find(c.title), std::string::npos) << shown;
        EXPECT_EQ(c.title.empty(), shown.empty()) << shown;
        while (form.popupPending()) answerPopup();
    }
    EXPECT_EQ(form.line(0).substr(18), "FM") << "modes 1 and 2 are FM";
}

// The control unit as the exporter's client, its link answering as the master would: a
// save in the menu goes out as a change request and shows once the master's records of
// the item have come back.
class cuReactionsClientTest : public cuReactionsTest {
protected:
    void SetUp() override {
        cfg.addAllConfigItems();
        auto link = std::make_unique<recordingLink>();
        link->answerFor(&cfg);
        cfg.attachLink(std::move(link));
        startMenu();
    }
    // A value from the master that no change of this unit asked for, as the records of a
    // registration anew bring it.
    void arrives(int32_t id, int32_t value) {
        cfg.getItem(id)->fromString(std::to_string(value).c_str());
        changes();
    }
    // Edit Settings > System Settings > Operating Mode, the mode chosen and saved.
    void saveMode(int32_t mode) {
        form.key(treeEditKey::escape);
        form.keys({treeEditKey::right, treeEditKey::right});
        const auto modeSelected = [this] {
            return std::find(form.screen.begin(), form.screen.end(), "->Operating Mode    ") != form.screen.end();
        };
        for (int row = 0; row < 4 && !modeSelected(); ++row) form.key(treeEditKey::up);
        for (int row = 0; row < 4 && !modeSelected(); ++row) form.key(treeEditKey::down);
        ASSERT_TRUE(modeSelected()) << testing::PrintToString(form.screen);
        form.key(treeEditKey::right);
        ASSERT_TRUE(form.inValueView());
        int32_t current = 0;
        cfg.getIntValue(cuItem::operatingMode, &current);
        form.key(treeEditKey::selectKey);
        ASSERT_EQ(form.mode(), editorMode::editing);
        for (; current < mode; ++current) form.key(treeEditKey::down);
        for (; current > mode; --current) form.key(treeEditKey::up);
        form.keys({treeEditKey::selectKey, treeEditKey::selectKey});
        ASSERT_EQ(form.mode(), editorMode::navigation) << "saved";
        changes();
    }
};

// The exporter restarts when its operating mode changes: the pop-up says so when this
// unit's own save changed the mode, and never for a mode that arrives otherwise (the
// exporter restarted with another one, the records of a registration anew).
TEST_F(cuReactionsClientTest, onlyTheUnitsOwnChangeOfModeTellsOfTheRestart) {
    const struct {
        const char* what;
        int32_t saved;     // the mode saved in the menu, -1 none
        int32_t arriving;  // the mode arriving from the master, -1 none
        bool popup;
        const char* band;
    } cases[] = {
        {"own change from FM to AM", 4, -1, true, "AM"},
        {"own change within FM", 2, -1, true, "FM"},
        {"own save of the mode it has", 1, -1, false, "FM"},
        {"another mode after the exporter's restart", -1, 4, false, "AM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        arrives(cuItem::operatingMode, 1);
        ASSERT_FALSE(form.popupPending());
        if (c.saved >= 0) saveMode(c.saved);
        if (c.arriving >= 0) arrives(cuItem::operatingMode, c.arriving);
        EXPECT_EQ(form.popupPending(), c.popup);
        if (form.popupPending()) {
            EXPECT_EQ(form.line(0), "!!! AM/FM CHANGE !!!");
            form.key(treeEditKey::selectKey);
        }
        EXPECT_EQ(form.line(0).substr(18), c.band);
    }
}

TEST_F(cuReactionsTest, twoPopUpsDueInOnePassShowTheFirstOnly) {
    cfg.setIntValue(50, 1);
    cfg.setIntValue(77, 4);
    changes();
    EXPECT_NE(answerPopup().find("Power Down"), std::string::npos);
    EXPECT_FALSE(form.popupPending());
    EXPECT_EQ(form.line(0).substr(18), "AM");
}

TEST_F(cuReactionsTest, statusRowsFollowTheirItems) {
    const struct {
        int32_t item;
        int row;  // -1: no row
    } cases[] = {{55, 0}, {57, 1}, {60, 2}, {61, 3}, {58, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        std::vector<int32_t> before;
        for (int row = 0; row < 4; ++row) before.push_back(form.statusRowSet().at(row).level);
        set(c.item, 1);
        for (int row = 0; row < 4; ++row)
            EXPECT_EQ(form.statusRowSet().at(row).level, row == c.row ? 1 : before[static_cast<size_t>(row)]);
        set(c.item, 2);
        if (c.row >= 0) {
            EXPECT_EQ(form.statusRowSet().at(c.row).level, 2);
        }
    }
}

TEST_F(cuReactionsTest, theDspFaultPopUpIsShownOncePerRun) {
    reactions.pollStatusAreas();
    EXPECT_FALSE(form.popupPending());
    bool shown = false;
    for (const int32_t fault : {1, 0, 1}) {
        cfg.setIntValue(53, fault);
        EXPECT_EQ(reactions.pollStatusAreas(), 1);
        if (fault == 1 && !shown) {
            EXPECT_EQ(answerPopup(), "!!! DSP HW FAULT !!!");
            shown = true;
        }
        EXPECT_FALSE(form.popupPending());
    }
    EXPECT_FALSE(form.popupPending());
}

TEST_F(cuReactionsTest, factoryDefaultsRunTheProgramDirectorysToolAndStopAtAFailure) {
    set(319, 1);
    ASSERT_TRUE(form.popupPending());
    EXPECT_EQ(answerPopup(), "!!Factory Defaults!!");
    EXPECT_EQ(machine.commands(), (commandList{{"/opt/unit/qmUpgrade.x", "-d"}, {"/opt/unit/qmUpgrade.x", "-r"}}));
    set(319, 0);

    machine.setExitStatus("/opt/unit/qmUpgrade.x", 1);
    set(319, 1);
    answerPopup();
    EXPECT_EQ(machine.commands().size(), 3u) << "no restart after a failed erase";
    bool reported = false;
    for (const auto& entry : sink.entries()) reported = reported || entry.text.find("20006") != std::string::npos;
    EXPECT_TRUE(reported);
}

TEST_F(cuReactionsTest, aFactoryDefaultsRequestHeldAtStartIsClearedNotRun) {
    // The request is among the items the subscription marked.
    cfg.setIntValue(319, 1);
    reactions.dropFactoryDefaultsHeldAtStart();
    changes();
    EXPECT_TRUE(machine.commands().empty());
    EXPECT_FALSE(form.popupPending());
    EXPECT_EQ(value(319), 0) << "cleared, so that the menu's request is a change";
    set(319, 1);
    EXPECT_EQ(machine.commands().size(), 2u) << "a later request acts";
}

// The exporter keeps the item set while it halts: the tool runs once per setting.
TEST_F(cuReactionsTest, fallBackRunsOnceAfterMoreThanTenWholeSecondsOfEachSetting) {
    struct step {
        int32_t powerOff;
        int32_t restart;
        int64_t advanceUs;  // before the check
        size_t commands;    // recorded after the check
    };
    const step steps[] = {
        {1, 0, 0, 0},        {1, 0, 10000000, 0}, {1, 0, 1000000, 1},  {1, 0, 10000000, 1},
        {1, 0, 1000000, 1},  {1, 0, 60000000, 1}, {0, 0, 0, 1},        {1, 0, 0, 1},
        {1, 0, 11000000, 2}, {0, 1, 11000000, 2}, {0, 1, 11000000, 3}, {0, 1, 11000000, 3},
    };
    cuFallBack fallBack;
    for (const step& s : steps) {
        cfg.setIntValue(50, s.powerOff);
        cfg.setIntValue(51, s.restart);
        clock.advanceUs(s.advanceUs);
        fallBack.check(cfg);
        EXPECT_EQ(machine.commands().size(), s.commands);
    }
    const commandList commands = machine.commands();
    EXPECT_EQ(commands[0], (std::vector<std::string>{"/mnt/run/qmUpgrade.x", "-s"}));
    EXPECT_EQ(commands[2], (std::vector<std::string>{"/mnt/run/qmUpgrade.x", "-r"}));
}

}  // namespace
