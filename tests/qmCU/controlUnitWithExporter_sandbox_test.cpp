// qmCU.x, qmMn and qmUpgrade.x side by side in /mnt/run, as on the unit: qmMn (built with
// the codec doubles) on the simulated card with the simulated board on its
// pseudo-terminal, and the control unit's terminal form in a tmux pane over the real
// queues and shared status memory. Items the test changes come from a configuration
// client of its own, faults from the exporter's console; the board's power contact from
// the simulated board.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/cfgQueueLink.h"
#include "controlUnitRun.h"
#include "exporterConsoleLine.h"
#include "exporterPeers.h"
#include "exporterRig.h"
#include "forkedPeer.h"
#include "qmCU/cuReactions.h"
#include "services/ipcMsgNames.h"
#include "qmUpgrade/upgradeTool.h"
#include "sandbox.h"
#include "tmuxPane.h"
#include "workingDir.h"

namespace {

using screenRows = std::vector<std::string>;

// The maintenance tool's factory defaults erase and write a megabyte of flash: busy a
// millisecond per sector and 10 us per page, the chip takes a second for it, not eight.
const std::string quickFlash = "flash.eraseUs = 1000\nflash.programUs = 10\n";
constexpr int configurationResetMs = 1000;

// The product's own waits on the way to the machine's shutdown: the control unit's
// fall-back runs the tool once the restart command has stayed set more than its whole
// seconds (a second more at most); the tool serves the board a while before each card
// action, and after asking it to restart waits more than whole seconds again before
// "shutdown". Each run of the tool also starts a program with a card model of its own, as
// qmMn's start does: on a loaded machine the rig's deadline for a start covers that.
constexpr int fallBackMs = (cuFallBack::afterSeconds + 1) * 1000;
constexpr int toolPreparationMs = static_cast<int>(upgradeTool::preparationPasses * upgradeTool::boardStepUs / 1000);
constexpr int toolRestartMs = toolPreparationMs + (upgradeTool::shutdownAfterSeconds + 1) * 1000 + startDeadlineMs;
constexpr int factoryPopUpMs = static_cast<int>(cuReactions::factoryPollRounds * cuReactions::factoryPollUs / 1000);

// The process of the program by its name in the sandbox, -1 when none runs.
pid_t processNamed(const std::string& program) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid > 0 && fileText(entry.path().string() + "/comm") == program + "\n") return pid;
    }
    return -1;
}

// The kinds of the messages that wait for the type on the queue, in their order, copied
// where they lie (MSG_COPY): none is taken or moved.
std::vector<int32_t> kindsWaitingFor(int queue, long type) {
    std::vector<int32_t> kinds;
    struct {
        long type;
        int32_t text[4096];
    } message;
    for (long at = 0; msgrcv(queue, &message, sizeof message.text, at, IPC_NOWAIT | MSG_COPY | MSG_NOERROR) >= 0; ++at)
        if (message.type == type) kinds.push_back(message.text[0]);
    return kinds;
}

bool anyRowHas(const screenRows& rows, const std::string& text) {
    for (const std::string& row : rows)
        if (row.find(text) != std::string::npos) return true;
    return false;
}

class unitWithExporter : public testing::Test {
protected:
    void SetUp() override {
        QM_REQUIRE_SANDBOX();
        unit = std::make_unique<boardedRun>(quickFlash);
        ASSERT_TRUE(unit->started) << unit->run.err();
        for (const char* name : {"qmCU.x", "qmUpgrade.x"})
            std::filesystem::copy_file(name[2] == 'C' ? QM_CU_PROGRAM : QM_UPGRADE_PROGRAM, runDir + "/" + name,
                                       std::filesystem::copy_options::overwrite_existing);
        // The real killall for the maintenance tool: the sandbox's process ids confine it to
        // the programs of this test.
        std::filesystem::create_directory(runDir + "/bin");
        std::filesystem::create_symlink("/usr/bin/killall", runDir + "/bin/killall");
        pane = std::make_unique<tmuxPane>(
            "cd " + runDir + " && env PATH=" + runDir + "/bin:$PATH TERM=xterm ESCDELAY=25 ./qmCU.x -mc 4 20", 80, 24);
        ASSERT_TRUE(pane->started());
        ASSERT_TRUE(pane->waitForText(0, 6, "MAIN MENU")) << testing::PrintToString(pane->screen());
        clientPeer = std::make_unique<configClient>();
        ASSERT_TRUE(client().ready());
    }
    configClient& client() { return *clientPeer; }
    // A fall-back run of the tool outlives the pane's control unit: nothing of this test
    // may reach into the next one's run directory.
    void TearDown() override {
        pane.reset();
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const pid_t pid = std::atoi(entry.path().filename().c_str());
            const std::string comm = pid > 0 ? fileText(entry.path().string() + "/comm") : "";
            if (comm == "qmCU.x\n" || comm == "qmUpgrade.x\n") kill(pid, SIGKILL);
        }
    }
    // The machine's shutdown as the maintenance tool asks for it ("shutdown -h now").
    static size_t shutdownCalls() {
        size_t n = 0;
        for (const std::string& line : stubCalls()) n += line.rfind("shutdown", 0) == 0;
        return n;
    }
    bool shows(const std::string& text) {
        return pane->waitFor([&](const screenRows& rows) { return anyRowHas(rows, text); });
    }
    // From the top menu: Edit Settings, the menu, the entry's value view. Each walk starts
    // once the screen shows the menu it walks.
    void openValue(const std::string& menu, const std::string& entry) {
        pane->sendKeys({"Escape", "Right"});
        ASSERT_TRUE(pane->waitForText(0, 6, "SETTINGS")) << screenText();
        ASSERT_TRUE(pane->downUntilShown("->" + menu)) << screenText();
        pane->sendKeys({"Right"});
        ASSERT_TRUE(pane->waitFor([](const screenRows& rows) {
            return !rows.empty() && rows[0].size() > 6 && rows[0].compare(6, 8, "SETTINGS") != 0;
        })) << screenText();
        ASSERT_TRUE(pane->downUntilShown("->" + entry)) << screenText();
        pane->sendKeys({"Right"});
    }
    std::string screenText() const { return testing::PrintToString(pane->screen()); }

    std::unique_ptr<boardedRun> unit;
    std::unique_ptr<tmuxPane> pane;
    std::unique_ptr<configClient> clientPeer;  // once the master is up
};

TEST_F(unitWithExporter, theStatusColumnFollowsTheExportersGroupItemsAndItsFaults) {
    // The exporter rewrites its group items from its own faults, so the column is checked
    // against what the master holds, row by row, until they agree.
    constexpr int32_t rowItems[4] = {55, 57, 60, 61};
    constexpr const char* words[3] = {" ok", "Warn", "Err!"};
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(pane->waitFor([&](const screenRows& rows) {
            const int level = client().item(rowItems[row]);
            return level >= 0 && level <= 2 && static_cast<int>(rows.size()) > row &&
                   rows[static_cast<size_t>(row)].substr(0, 5).find(words[level]) != std::string::npos;
        })) << screenText();
    }

    // "Importer version mismatch" is an error of the importer group, whose level the
    // exporter keeps in item 61 (the fourth row). Set inside the exporter, at its
    // console, the fault survives the exporter's own rewrites of the item.
    constexpr int importerRow = 3;
    consoleLine console;
    ASSERT_TRUE(console.open_());
    console.ask("stdout");
    const std::string reply = console.ask("ff 33 1");
    bool shownActive = false;
    for (const std::string& line : lines(reply))
        shownActive = shownActive || (endsWith(line, "(33) Importer version mismatch") && contains(line, "ERROR  Qty=1"));
    EXPECT_TRUE(shownActive) << reply;
    EXPECT_TRUE(waitFor([&] { return client().item(rowItems[importerRow]) == 2; }, 10000));
    EXPECT_TRUE(pane->waitFor([&](const screenRows& rows) {
        return static_cast<int>(rows.size()) > importerRow &&
               rows[static_cast<size_t>(importerRow)].substr(0, 5).find(words[2]) != std::string::npos;
    })) << screenText();
}

TEST_F(unitWithExporter, aModeChangeRestartsAndTheFallBackRunsTheTool) {
    client().setItem(77, 2);
    // The exporter answers the change with a restart command in the same breath; of the
    // two pop-ups due, the first (by item) is shown.
    EXPECT_TRUE(shows("Restart")) << screenText();
    // The restart command stays set while the exporter sits in its halt path.
    EXPECT_TRUE(waitFor([&] { return shutdownCalls() >= 1; }, fallBackMs + toolRestartMs)) << screenText();
    EXPECT_TRUE(shows("Forcing restart ...")) << screenText();
}

// One typo must not take the station off the air: a mode beyond the modes is refused, not
// clamped into the AM mode that restarts the exporter.
TEST_F(unitWithExporter, aModeBeyondTheModesIsRefusedAndTheExporterRunsOn) {
    ASSERT_EQ(client().item(77), 1);
    const controlUnitResult set = runControlUnit(runDir, {"-s", "OperatingMode", "99"});
    EXPECT_EQ(set.status, 1);
    EXPECT_TRUE(contains(set.err, "OperatingMode takes one of 1 (FM MP1-MP3 Dynamic)")) << set.err;
    EXPECT_EQ(client().item(77), 1);
    EXPECT_EQ(client().item(51), 0) << "no restart asked";
    EXPECT_FALSE(exporterPids().empty());
    EXPECT_TRUE(shows("MAIN MENU")) << screenText();
}

TEST_F(unitWithExporter, thePowerContactAsksAndEnterPowersDown) {
    const size_t haltsBefore = callsOf("halt");
    unit->board->say("power-request");
    ASSERT_TRUE(shows("Power Down Request")) << screenText();
    EXPECT_TRUE(shows("V to continue")) << screenText();
    pane->sendKeys({"Enter"});
    EXPECT_TRUE(waitFor([&] { return client().item(50) == 1; }, 10000)) << "the master holds the command";
    EXPECT_EQ(client().item(49), 0);
    EXPECT_TRUE(shows("Power Down")) << screenText();
    EXPECT_TRUE(shows("to power down")) << screenText();
    EXPECT_TRUE(waitFor([&] { return contains(unit->board->said(), "power off"); }, 10000)) << unit->board->said();
    EXPECT_TRUE(waitFor([&] { return callsOf("halt") > haltsBefore; }, 10000)) << "qmMn halts";
}

TEST_F(unitWithExporter, factoryDefaultsEraseTheConfigurationAndRestart) {
    client().setText(313, "Custom7");
    ASSERT_TRUE(waitFor([&] { return client().text(313) == "Custom7"; }, tmuxPane::deadlineMs));
    // The exporter writes its configuration to flash two seconds after a change.
    ASSERT_TRUE(waitFor([&] { return contains(fileText(runDir + "/flash.bin"), "Custom7"); }, 10000));
    const size_t shutdownsBefore = shutdownCalls();
    client().setItem(319, 1);
    EXPECT_TRUE(shows("system to restart")) << screenText();
    EXPECT_TRUE(waitFor([&] { return exporterPids().empty(); }, factoryPopUpMs + startDeadlineMs))
        << "qmUpgrade.x -d kills the exporter " << screenText();
    EXPECT_TRUE(waitFor([&] { return shutdownCalls() > shutdownsBefore; },
                        toolPreparationMs + configurationResetMs + toolRestartMs))
        << "then -r " << screenText() << testing::PrintToString(stubCalls());
    EXPECT_FALSE(contains(fileText(runDir + "/flash.bin"), "Custom7"));

    unit->run.exitStatus(1000);
    std::filesystem::remove(runDir + "/err.txt");
    unit->start();
    ASSERT_TRUE(unit->started) << unit->run.err();
    configClient after;
    ASSERT_TRUE(after.ready());
    EXPECT_NE(after.text(313), "Custom7") << "the next start runs on the defaults";
}

// The GPS STATUS screen shows the exporter's status now: a killed exporter's last status
// gives way to no data without a key, and after a restart the new exporter's comes.
TEST_F(unitWithExporter, aKilledExportersStatusGivesWayToNoDataAndARestartedOnesComesBack) {
    // The screen's three rows, each holding the text.
    const auto gpsScreenShows = [&](const std::vector<std::string>& texts) {
        return pane->waitFor([&](const screenRows& rows) {
            if (rows.size() < 4 || rows[0].find("GPS STATUS") == std::string::npos) return false;
            for (size_t row = 1; row <= 3; ++row)
                if (rows[row].find(texts[row - 1]) == std::string::npos) return false;
            return true;
        });
    };
    const std::vector<std::string> status{"Status ", "Sats ", "."};
    pane->sendKeys({"Down", "Right", "Down", "Down", "Down", "Down", "Down", "Right"});
    ASSERT_TRUE(gpsScreenShows(status)) << screenText();

    unit->run.signal(SIGKILL);
    ASSERT_EQ(unit->run.exitStatus(), 128 + SIGKILL);
    EXPECT_TRUE(gpsScreenShows(std::vector<std::string>(3, "-no data available-"))) << screenText();

    std::filesystem::remove(runDir + "/err.txt");
    unit->start();
    ASSERT_TRUE(unit->started) << unit->run.err();
    EXPECT_TRUE(gpsScreenShows(status)) << screenText();
}

// The exporter stopped (SIGSTOP) while the station's short name is saved in the menu: the
// menu shows "Saving..." while it waits, then says the change was sent but not confirmed,
// and the value screen shows the name the unit holds. Once the exporter runs again it takes
// the change, and the value screen follows.
TEST_F(unitWithExporter, aSaveTheStoppedExporterTakesLateIsSentNotConfirmedThenShown) {
    openValue("Station Info", "Stn. Name Short");
    ASSERT_TRUE(pane->waitForText(2, 6, "        KQVR")) << screenText();
    pane->sendKeys({"Enter"});
    ASSERT_TRUE(pane->waitForText(3, 6, "  New:KQVR")) << screenText();
    pane->sendKeys({"-l", "KTMU"});
    ASSERT_TRUE(pane->waitForText(3, 6, "  New:KTMU")) << screenText();
    unit->run.signal(SIGSTOP);
    pane->sendKeys({"Enter", "Enter"});
    EXPECT_TRUE(pane->waitForText(2, 6, "Saving...")) << screenText();
    ASSERT_TRUE(pane->waitForText(0, 6, "!!! Not Confirmed !!")) << screenText();
    pane->sendKeys({"Enter"});
    EXPECT_TRUE(pane->waitForText(2, 6, "        KQVR")) << "the name the unit holds " << screenText();
    unit->run.signal(SIGCONT);
    EXPECT_TRUE(pane->waitForText(2, 6, "        KTMU")) << screenText();
    EXPECT_EQ(runControlUnit(runDir, {"-v", "StationNameShort"}).out, "StationNameShort=KTMU\n");
}

// A menu that stands still (its terminal paused: SIGSTOP) while a change is exported to it
// is forgotten at the exporter's stale time, and all that waits for it then is the note that
// tells it so. Continued (SIGCONT), it follows the exporter again at once: the value screen
// shows the change made while it stood still, then a later one as it comes, and its Save is
// confirmed, as the exporter stored it.
TEST_F(unitWithExporter, aMenuPausedWhileAChangeIsExportedFollowsAgainAndItsSaveSaysTheTruth) {
    openValue("Station Info", "Stn. Name Short");
    ASSERT_TRUE(pane->waitForText(2, 6, "        KQVR")) << screenText();
    const pid_t menu = processNamed("qmCU.x");
    ASSERT_GT(menu, 0);
    const int toClients = msgget(static_cast<key_t>(static_cast<uint32_t>(ftok(runDir.c_str(), 'A')) + 99u), 0);
    ASSERT_GE(toClients, 0);

    ASSERT_EQ(kill(menu, SIGSTOP), 0);
    client().setText(135, "KPAU");
    // The exporter's clock tells the stale time: a deadline well past it.
    EXPECT_TRUE(waitFor(
        [&] { return kindsWaitingFor(toClients, menu) == std::vector<int32_t>{IPC_REGISTRATION_TERMINATED}; },
        (cfgQueueLink::staleSeconds + 20) * 1000))
        << "what waits for the stopped menu: " << testing::PrintToString(kindsWaitingFor(toClients, menu));
    ASSERT_EQ(kill(menu, SIGCONT), 0);
    EXPECT_TRUE(pane->waitForText(2, 6, "        KPAU")) << screenText();
    client().setText(135, "KNXT");
    EXPECT_TRUE(pane->waitForText(2, 6, "        KNXT")) << screenText();

    pane->sendKeys({"Enter"});
    ASSERT_TRUE(pane->waitForText(3, 6, "  New:KNXT")) << screenText();
    pane->sendKeys({"-l", "KSAV"});
    ASSERT_TRUE(pane->waitForText(3, 6, "  New:KSAV")) << screenText();
    pane->sendKeys({"Enter", "Enter"});
    EXPECT_TRUE(pane->waitForText(2, 6, "        KSAV")) << screenText();
    EXPECT_FALSE(anyRowHas(pane->screen(), "Not Confirmed")) << screenText();
    EXPECT_EQ(runControlUnit(runDir, {"-v", "StationNameShort"}).out, "StationNameShort=KSAV\n");
}

// A schedule payload the block's first payload does not allow: the exporter's validation
// empties it, and the menu's pop-up says why before the value screen shows what it holds.
TEST_F(unitWithExporter, aSchedulePayloadTheValidationRewritesIsToldInThePopUp) {
    ASSERT_EQ(client().item(151), 1);
    ASSERT_EQ(client().item(152), 0);
    openValue("SIS Schedule", "Block  0 Payload 2");
    ASSERT_TRUE(pane->waitForText(2, 6, "     STATION ID")) << screenText();
    pane->sendKeys({"Enter"});
    ASSERT_TRUE(shows(">>STATION ID")) << screenText();
    for (int i = 0; i < 7; ++i) pane->sendKeys({"Down"});
    ASSERT_TRUE(shows(">>STATION MESSAGE")) << screenText();
    pane->sendKeys({"Enter", "Enter"});
    ASSERT_TRUE(pane->waitForText(0, 6, "!Schedule Corrected!")) << screenText();
    EXPECT_EQ(pane->screen()[1].substr(6), "Not allowed after");
    EXPECT_EQ(pane->screen()[2].substr(6), "STATION NAME SHORT");
    pane->sendKeys({"Enter"});
    EXPECT_TRUE(pane->waitForText(2, 6, "    --- empty ---")) << screenText();
    EXPECT_TRUE(waitFor([&] { return client().item(152) == -1; }, tmuxPane::deadlineMs)) << "what the exporter holds";
}

// With the universal short name in block 0, a short name saved as block 1's second payload
// becomes the universal one, which the block's service message does not allow: the pop-up
// tells both, not that the short name itself may not follow a service message.
TEST_F(unitWithExporter, aPayloadMadeTheAlternativeAndThenEmptiedIsToldBothInThePopUp) {
    client().setItem(151, 5);
    // The validation has taken the universal short name through the schedule.
    ASSERT_TRUE(waitFor([&] { return client().item(151) == 5 && client().item(157) == 5; }, tmuxPane::deadlineMs));
    ASSERT_EQ(client().item(155), 8);
    openValue("SIS Schedule", "Block  1 Payload 2");
    ASSERT_TRUE(shows("SERVICE MESSAGE")) << screenText();
    pane->sendKeys({"Enter"});
    ASSERT_TRUE(shows(">>SERVICE MESSAGE")) << screenText();
    for (int i = 0; i < 7; ++i) pane->sendKeys({"Up"});
    ASSERT_TRUE(shows(">>STATION NAME SHORT")) << screenText();
    pane->sendKeys({"Enter", "Enter"});
    ASSERT_TRUE(pane->waitForText(0, 6, "!Schedule Corrected!")) << screenText();
    const screenRows rows = pane->screen();
    ASSERT_GE(rows.size(), 4u);
    const std::vector<std::string> popUp = {"Alternative of block", "0 not allowed after", "SERVICE MESSAGE"};
    for (size_t k = 0; k < popUp.size(); ++k)
        EXPECT_EQ(rows[k + 1].substr(std::min<size_t>(6, rows[k + 1].size())), popUp[k]);
    EXPECT_TRUE(waitFor([&] { return client().item(155) == -1; }, tmuxPane::deadlineMs)) << "what the exporter holds";
}

}  // namespace
