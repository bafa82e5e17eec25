// The terminal menu, qmCU.x -mc, as scripts/attach starts it (Ctrl-C and Ctrl-\ are the
// menu's alone), in a tmux pane beside a configuration master forked here, and the signals
// that end it: whichever it is, the terminal is left as the menu found it and the menu ends
// by that signal; a stop of an update's script that the operator began runs to its end
// whatever ends the menu, even SIGKILL, so that the update's lock goes only once nothing of
// the script's session runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cfgMasterProcess.h"
#include "exporterRig.h"
#include "heldProcess.h"
#include "recorders.h"
#include "sandbox.h"
#include "services/qmSharedMem.h"
#include "terminalMenuFixture.h"
#include "tftpServer.h"
#include "tmuxPane.h"
#include "updateOnTheUnit.h"
#include "updatePackages.h"

namespace {

class terminalMenuSignals : public terminalMenuFixture {
protected:
    void SetUp() override {
        terminalMenuFixture::SetUp();
        if (HasFatalFailure()) return;
        std::filesystem::copy_file(QM_CU_PROGRAM, dir + "/qmCU.x");
    }
    // The menu in a new pane as scripts/attach starts it: the shell before it ignores Ctrl-C
    // and Ctrl-\, and the menu takes them at their defaults. The pane's shell hands the
    // terminal to the menu as a job of its own, takes it back once the menu has ended and
    // prints the terminal's echo and line-editing settings as stty names them, each on a
    // row of its own; it ends with the menu's status. Ctrl-\ leaves no core.
    void startMenu() {
        pane = std::make_unique<tmuxPane>("set -m; ulimit -c 0; trap '' INT QUIT; cd " + dir +
                                              " && env --default-signal=INT,QUIT TERM=xterm ./qmCU.x -mc; "
                                              "status=$?; echo; "
                                              "stty -a | tr ' ' '\\n' | grep -xE -- '-?(echo|icanon)'; exit $status",
                                          80, 24);
        ASSERT_TRUE(pane->started());
        ASSERT_TRUE(pane->waitForText(0, 6, "MAIN MENU")) << testing::PrintToString(pane->screen());
    }
    // The menu's process id, 0 when none runs.
    pid_t menuPid() const {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const pid_t pid = std::atoi(entry.path().filename().c_str());
            std::error_code error;
            if (pid > 0 && std::filesystem::read_symlink(entry.path() / "exe", error) == dir + "/qmCU.x") return pid;
        }
        return 0;
    }
    // The pane's rows, the terminal's settings among them once they have been printed.
    std::set<std::string> rowsShown() const {
        const screenRows rows = pane->screen();
        return std::set<std::string>(rows.begin(), rows.end());
    }
};

// Each way an operator or the system ends the terminal menu leaves the terminal as the menu
// found it, echo and line editing on, and the menu ends by that signal, as a shell shows.
TEST_F(terminalMenuSignals, everySignalThatEndsTheMenuLeavesTheTerminalAsItFoundIt) {
    const struct {
        const char* what;
        int signal;
        std::function<void(tmuxPane&, pid_t menu)> send;
    } ways[] = {
        {"Ctrl-\\", SIGQUIT, [](tmuxPane& pane, pid_t) { pane.sendKeys({"C-\\"}); }},
        {"Ctrl-C", SIGINT, [](tmuxPane& pane, pid_t) { pane.sendKeys({"C-c"}); }},
        {"SIGTERM", SIGTERM, [](tmuxPane&, pid_t menu) { ASSERT_EQ(kill(menu, SIGTERM), 0); }},
        {"a hang-up", SIGHUP, [](tmuxPane&, pid_t menu) { ASSERT_EQ(kill(menu, SIGHUP), 0); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        ASSERT_NO_FATAL_FAILURE(startMenu());
        const pid_t menu = menuPid();
        ASSERT_GT(menu, 0);
        way.send(*pane, menu);
        int status = -1;
        ASSERT_TRUE(pane->waitForEnd(&status)) << testing::PrintToString(pane->screen());
        EXPECT_EQ(status, 128 + way.signal);
        const std::set<std::string> settings = rowsShown();
        EXPECT_TRUE(settings.count("echo") && !settings.count("-echo")) << testing::PrintToString(pane->screen());
        EXPECT_TRUE(settings.count("icanon") && !settings.count("-icanon")) << testing::PrintToString(pane->screen());
    }
}

// The real upgrade tool in /mnt/run fetches from the tftp server on the loopback.
class terminalMenuUpdateStop : public terminalMenuSignals {
protected:
    void SetUp() override {
        terminalMenuSignals::SetUp();
        ASSERT_TRUE(server.running());
        std::filesystem::copy_file(QM_UPGRADE_PROGRAM, "/mnt/run/qmUpgrade.x",
                                   std::filesystem::copy_options::overwrite_existing);
        master->setText(1, "127.0.0.1");
    }
    // A script that a failed case left running holds up no later case.
    void TearDown() override {
        pane.reset();
        killLeftoverScripts();
        EXPECT_TRUE(waitFor(updateLockFree, tmuxPane::deadlineMs)) << "the update's lock is still held";
        terminalMenuSignals::TearDown();
    }
    // Edit Settings > Maintenance > Run SW Update, confirmed, until the script says it waits.
    void runUpdate() {
        ASSERT_TRUE(pane->selectInSettings("Maintenance", "MAINTENANCE", "Run SW Update"))
            << testing::PrintToString(pane->screen());
        pane->sendKeys({"Right"});
        ASSERT_TRUE(pane->waitForText(0, 6, "!! **Run Update?** !")) << testing::PrintToString(pane->screen());
        pane->sendKeys({"Enter"});
        ASSERT_TRUE(pane->waitFor([&](const screenRows& rows) { return contains(rows, "script waiting"); }))
            << testing::PrintToString(pane->screen());
    }

    tftpServer server;
};

// Ctrl-C while the script runs begins its stop: the script, which takes SIGTERM, ends; the
// child it started, which ignores SIGTERM from its start, runs on through the grace.
// Whatever then ends the menu while the stop is under way, SIGKILL included, the stop runs
// to its end: the child is killed, and the update's lock stays held for as long as it
// runs; after, a transfer from a shell runs. The process that holds the lock and carries
// the stop out (the script's parent) is held still while the menu ends, so that the menu
// ends before the stop has finished however slow the machine: the order of events, not
// the grace's length, makes the case.
TEST_F(terminalMenuUpdateStop, aStopBegunIsFinishedWhateverEndsTheMenuAndTheLockGoesWithItsLastProcess) {
    const std::string scriptPid = dir + "/script.pid";
    const std::string parentPid = dir + "/parent.pid";
    const std::string childPid = dir + "/child.pid";
    const byteString package = gzipBytes(tarBytes({
        {"update.sh", packageMember::kind::file,
         "#!/bin/sh\necho $PPID >" + parentPid + "\ntrap '' TERM\nsleep 120 &\necho $! >" + childPid +
             "\ntrap - TERM\necho $$ >" + scriptPid + "\necho 'script waiting'\nwait\n",
         "", 0755},
    }));
    server.serve("stop.tgz", std::string(package.begin(), package.end()));
    const byteString other = packageWithScript({"the other package"});
    server.serve("other.tgz", std::string(other.begin(), other.end()));
    master->setText(2, "stop.tgz");
    const struct {
        const char* what;
        std::function<void(pid_t menu)> end;
    } ways[] = {
        {"the terminal closed", [&](pid_t) { pane.reset(); }},
        {"SIGTERM", [](pid_t menu) { ASSERT_EQ(kill(menu, SIGTERM), 0); }},
        {"Ctrl-\\", [&](pid_t) { pane->sendKeys({"C-\\"}); }},
        {"SIGKILL", [](pid_t menu) { ASSERT_EQ(kill(menu, SIGKILL), 0); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        for (const std::string& file : {scriptPid, parentPid, childPid, std::string("/mnt/run/update/other.tgz")})
            std::filesystem::remove(file);
        ASSERT_NO_FATAL_FAILURE(startMenu());
        ASSERT_NO_FATAL_FAILURE(runUpdate());
        const heldProcess script(pidIn(scriptPid));
        const heldProcess child(pidIn(childPid));
        const heldProcess lockHolder(pidIn(parentPid));
        ASSERT_TRUE(script.valid() && child.valid() && lockHolder.valid());
        const pid_t menu = menuPid();
        ASSERT_GT(menu, 0);
        pane->sendKeys({"C-c"});
        ASSERT_TRUE(waitFor([&] { return script.ended(); }, tmuxPane::deadlineMs)) << "the stop's SIGTERM";
        {
            // Held still while the menu ends, and let go on whatever way this scope is left.
            ASSERT_EQ(lockHolder.signal(SIGSTOP), 0);
            const std::unique_ptr<const heldProcess, void (*)(const heldProcess*)> resumed(
                &lockHolder, [](const heldProcess* held) { held->signal(SIGCONT); });
            way.end(menu);
            ASSERT_TRUE(waitFor([&] { return menuPid() == 0; }, tmuxPane::deadlineMs)) << "the menu ended";
        }
        // A free lock seen while the child still runs after the look is a lock that went
        // before the session's last process.
        bool freedBeforeTheEnd = false;
        EXPECT_TRUE(waitFor(
            [&] {
                const bool free = updateLockFree();
                const bool runs = !child.ended();
                freedBeforeTheEnd = freedBeforeTheEnd || (free && runs);
                return !runs;
            },
            tmuxPane::deadlineMs))
            << "the child still runs";
        EXPECT_FALSE(freedBeforeTheEnd) << "the update's lock went while the child ran";
        EXPECT_TRUE(waitFor(updateLockFree, tmuxPane::deadlineMs)) << "the update is free once the stop has ended";
        const std::pair<int, std::string> after = transferFromShell("127.0.0.1", "other.tgz");
        EXPECT_EQ(after.first, 0) << after.second;
        EXPECT_TRUE(std::filesystem::exists("/mnt/run/update/other.tgz"));
        killLeftoverScripts();
    }
}

}  // namespace
