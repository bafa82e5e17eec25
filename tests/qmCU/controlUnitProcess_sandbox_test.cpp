// The real qmCU.x as a process in the sandbox: copied into a run directory of its own, a
// configuration master "qmMn.x" forked from the test on the queues of that directory,
// and the real shared status memory written by the test. Switches and exit statuses, the
// panel menu's child on a simulated panel, items by name from a shell without a terminal,
// and the line console fed by a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cfgMasterProcess.h"
#include "forkedPeer.h"
#include "hardware/sim/simFrontPanel.h"
#include "recorders.h"
#include "sandbox.h"
#include "serialPortBind.h"
#include "services/qmSharedMem.h"
#include "tmuxPane.h"
#include "workingDir.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One start of the program: output and errors go to a file of the run directory.
class cuProcess {
public:
    cuProcess(const std::string& dir, const std::vector<std::string>& args, bool withTerm = false)
        : outPath_(dir + "/out" + std::to_string(++starts_) + ".txt") {
        std::vector<std::string> argv{dir + "/qmCU.x"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> argp;
        for (std::string& a : argv) argp.push_back(a.data());
        argp.push_back(nullptr);
        std::vector<std::string> env{"PATH=/usr/bin:/bin"};
        if (withTerm) env.push_back("TERM=xterm");
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        int input[2];
        EXPECT_EQ(pipe(input), 0);
        const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out, STDERR_FILENO);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        // The master's command pipe among them: the master ends when the test closes it.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        EXPECT_EQ(posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        close(out);
        input_ = input[1];
    }
    ~cuProcess() {
        if (input_ >= 0) close(input_);
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            awaitChildEnd(pid_, 5000);
        }
    }
    void type(const std::string& text) { EXPECT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size())); }
    // The exit status, -1 when it did not end in time (it is killed then).
    int exitStatus(int deadlineMs = 30000) {
        if (status_ < 0) {
            const int raw = awaitChildEnd(pid_, deadlineMs);
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
        }
        return status_;
    }
    bool ended() {
        if (status_ >= 0) return true;
        int raw = 0;
        if (waitpid(pid_, &raw, WNOHANG) != pid_) return false;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
        return true;
    }
    std::string output() const { return fileText(outPath_); }
    bool waitForOutput(const std::string& part, int deadlineMs = 20000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
        while (std::chrono::steady_clock::now() < end) {
            if (contains(output(), part)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    pid_t pid() const { return pid_; }

private:
    static inline int starts_ = 0;
    std::string outPath_;
    pid_t pid_ = -1;
    int input_ = -1;
    int status_ = -1;
};

class controlUnitProcess : public testing::Test {
protected:
    void SetUp() override {
        QM_REQUIRE_SANDBOX();
        char pattern[] = "/mnt/controlUnitXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        std::filesystem::copy_file(QM_CU_PROGRAM, dir + "/qmCU.x");
        errTrcSetName(&log, (dir + "/qmCU.x").c_str());
    }
    void TearDown() override {
        master.reset();
        for (const int id : {0x41, 0xBE, 0x68, 0x97}) msgctl(msgget(queueKey(id), 0660), IPC_RMID, nullptr);
        std::filesystem::remove_all(dir);
    }
    key_t queueKey(int id) const { return static_cast<key_t>(static_cast<uint32_t>(ftok(dir.c_str(), id)) + 99u); }
    void withStatusMemory() { ASSERT_EQ(shm.initSharedMem(&log, true), 0); }
    void withMaster() { master = std::make_unique<cfgMasterProcess>(dir); }
    // Messages waiting on a queue of the directory, -1 when it does not exist.
    long waiting(int id) const {
        msqid_ds state{};
        const int q = msgget(queueKey(id), 0660);
        return q < 0 || msgctl(q, IPC_STAT, &state) != 0 ? -1 : static_cast<long>(state.msg_qnum);
    }

    std::string dir;
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    sharedStatusMem shm;
    std::unique_ptr<cfgMasterProcess> master;
};

TEST_F(controlUnitProcess, switchesAndExitStatuses) {
    struct switchCase {
        const char* what;
        std::vector<std::string> args;
        bool statusMemory;
        int status;
        std::vector<std::string> printed;
    };
    const switchCase cases[] = {
        // Plain lines: a switch's line starts with the switch, not a time stamp.
        {"help", {"-h"}, false, 0,
         {"USAGE: ", "Without switches: the menu on the front panel", "\n    -mc [nRows [nCols]] :",
          "\n     -v Data Name :"}},
        {"an invalid switch", {"-zz"}, false, 1, {"Invalid switch: -zz", "USAGE: "}},
        {"help and an invalid switch", {"-h", "-zz"}, false, 1, {"Invalid switch: -zz", "USAGE: "}},
        {"no shared memory", {"-mc"}, false, 1, {"20001", "Could not initialize shared memory"}},
        {"no master", {"-mc", "2", "20", "-T", "2"}, true, 0,
         {"Cfg Init 1", "Cfg Init 2", "Cfg Init 3", "Cfg Init 4", "Cfg Init Fail", "20002"}},
    };
    for (const switchCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.statusMemory) withStatusMemory();
        cuProcess unit(dir, c.args);
        EXPECT_EQ(unit.exitStatus(60000), c.status);
        for (const std::string& part : c.printed) EXPECT_TRUE(contains(unit.output(), part)) << part << "\n" << unit.output();
    }
}

// The process ids of the programs started from the directory's qmCU.x.
std::vector<pid_t> controlUnitPids(const std::string& dir) {
    std::vector<pid_t> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0) continue;
        const std::string cmdline = fileText(entry.path().string() + "/cmdline");
        if (cmdline.rfind(dir + "/qmCU.x", 0) == 0) pids.push_back(pid);
    }
    return pids;
}

TEST_F(controlUnitProcess, withoutSwitchesTheParentEndsAndTheChildRunsUntilSigterm) {
    withStatusMemory();
    withMaster();
    // A panel for the child to find: without one it ends once its search is over.
    simFrontPanel panel;
    ASSERT_TRUE(panel.valid());
    ASSERT_TRUE(bindOverFirstSerialPort(panel.portPath()));
    cuProcess unit(dir, {});
    EXPECT_EQ(unit.exitStatus(), 0);
    const auto initShown = [](const simFrontPanel::state& shown) {
        return std::any_of(shown.screen.begin(), shown.screen.end(),
                           [](const std::string& row) { return contains(row, "LCD UI Init"); });
    };
    ASSERT_TRUE(panel.serveUntil(initShown, 30000)) << panel.render() << unit.output();
    const std::vector<pid_t> children = controlUnitPids(dir);
    ASSERT_EQ(children.size(), 1u) << "the child runs the panel menu";
    const pid_t child = children[0];
    EXPECT_NE(child, unit.pid());
    // Not our child: it is reaped by the sandbox's init, so its end shows as its absence.
    EXPECT_EQ(kill(child, SIGTERM), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (kill(child, 0) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(kill(child, 0), 0) << "SIGTERM ends it";
}

// It asks for the console link and, with no grant, withdraws its request and ends having
// sent nothing more: a run leaves no message behind in the queue. How long it waits for
// the grant is the console wait's own test, on a simulated clock.
TEST_F(controlUnitProcess, killWaitsForTheConsoleGrantAndLeavesNothingBehind) {
    withStatusMemory();
    cuProcess unit(dir, {"-kill", "-T", "1"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waiting(0x97) < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(waiting(0x97), 1) << "its request waits for a grant";
    EXPECT_EQ(unit.exitStatus(), 0);
    EXPECT_TRUE(contains(unit.output(), "Failed to connect with configuration master")) << unit.output();
    EXPECT_EQ(waiting(0x97), 0) << "neither its request nor a Goodbye";
}

TEST_F(controlUnitProcess, itemsByNameFromAShellWithoutATerminal) {
    withStatusMemory();
    // The master comes up while the control unit is in its attempts.
    cuProcess early(dir, {"-v", "StationNameShort"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waiting(0xBE) < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(waiting(0xBE), 1) << "its first request for the configuration waits\n" << early.output();
    withMaster();
    EXPECT_EQ(early.exitStatus(), 0);
    EXPECT_TRUE(contains(early.output(), "StationNameShort=")) << early.output();

    struct itemCase {
        std::vector<std::string> args;
        std::string printed;
        int32_t item;
        std::string value;  // the master's afterwards; "" unchecked
        int status;
    };
    const std::string longValue(2000, 'y');
    const itemCase cases[] = {
        {{"-s", "SisScheduleB3PL2", "5"}, "Block 3 Payload 2\n", 161, "5", 0},
        {{"-s", "Slogan", "a, b"}, "Slogan=a, b\n", 141, "a, b", 0},
        {{"-s", "OstrelIp", "10.0.0.300"}, "ERROR: Unable to parse IP address\nOstrelIp=", 6, "", 1},
        {{"-s", "OstrelIp", "10.1.2.3"}, "OstrelIp=10.1.2.3\n", 6, "10.1.2.3", 0},
        {{"-s", "MPSRUQMode", "3"}, "MPSRUQMode=1\n", 308, "1", 0},
        {{"-s", "Slogan", longValue}, "ERROR: Name and value longer than 1023 characters.\n", 141, "a, b", 1},
        {{"-s", "StationNameShort", "KABCDEF"}, "ERROR: StationNameShort takes at most 4 characters", 135, "", 1},
        {{"-v", "NoSuchItem"}, "ERROR: Item NoSuchItem not found.\n", 0, "", 1},
        {{"-v", "OperatingMode", "-kill"}, "OperatingMode=FM MP1-MP3 Dynamic\nOperatingMode=1\n", 77, "1", 0},
    };
    for (const itemCase& c : cases) {
        SCOPED_TRACE(c.args[1]);
        cuProcess unit(dir, c.args);
        EXPECT_EQ(unit.exitStatus(), c.status);
        EXPECT_TRUE(contains(unit.output(), c.printed)) << unit.output();
        if (!c.value.empty()) {
            EXPECT_EQ(master->get(c.item), c.value);
        }
    }
}

// A set prints the value the master answers, however late: the master holds once it has
// applied the change and is let go only when the control unit's next message waits for
// it, or when the control unit has ended without one.
TEST_F(controlUnitProcess, aSetPrintsTheMastersValueHoweverLateItAnswers) {
    withStatusMemory();
    withMaster();
    master->set(308, 1);
    master->holdAfterNextChange();
    cuProcess unit(dir, {"-s", "MPSRUQMode", "2"});
    ASSERT_TRUE(master->heldAfterChange(20000)) << unit.output();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waiting(0xBE) < 1 && !unit.ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    master->release();
    EXPECT_EQ(unit.exitStatus(), 0);
    EXPECT_TRUE(contains(unit.output(), "MPSRUQMode=2\n")) << unit.output();
    EXPECT_EQ(master->get(308), "2");
}

TEST_F(controlUnitProcess, theLineConsoleOverAPipe) {
    withStatusMemory();
    withMaster();
    cuProcess unit(dir, {"-kill", "-i"});
    ASSERT_TRUE(unit.waitForOutput("cfg->", 15000)) << unit.output();
    unit.type("c\nu\nu\ntst\nc 31m\nc 31m\nc\nu\ngetAll\ngv 5\nscrpt x\nsv SIS_SlgnUnvNme \"a, b\"\n");
    ASSERT_TRUE(unit.waitForOutput("Console function not available")) << unit.output();
    unit.type("-t 12\nsv 313 unit7\n");
    ASSERT_TRUE(unit.waitForOutput("cmd done: time = ")) << unit.output();
    EXPECT_EQ(master->get(141), "a, b") << "the quoted value reaches the master whole";
    EXPECT_EQ(master->get(313), "unit7") << "an item's number is sent as its name";
    unit.type("x\n");
    EXPECT_EQ(unit.exitStatus(), 0);
    const std::string out = unit.output();
    EXPECT_TRUE(contains(out, "cfg->dta->cfg->cfg->tst->")) << out;
    EXPECT_TRUE(contains(out, "\x1b[31m<here now1>\n")) << out;
    EXPECT_TRUE(contains(out, "\x1b[31m<here now2>\n")) << out;
    EXPECT_TRUE(contains(out, "options....\nfor single paramter <esc>+[ will be output followed by the data specified\n"));
}

TEST_F(controlUnitProcess, theConsoleEndsWhenTheMasterShutsTheClientDown) {
    withStatusMemory();
    withMaster();
    cuProcess unit(dir, {"-kill", "-i"});
    ASSERT_TRUE(unit.waitForOutput("cfg->", 15000)) << unit.output();
    master.reset();
    EXPECT_EQ(unit.exitStatus(), 0);
}

TEST_F(controlUnitProcess, aMiniDisplayBeyondItsLimitsIsTwoRowsOfEightyColumns) {
    withStatusMemory();
    withMaster();
    tmuxPane pane(dir + "/tmux.sock", "cd " + dir + " && env TERM=xterm ./qmCU.x -mc 1 200", 100, 10);
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.waitForText(1, 6, "->Edit Settings")) << testing::PrintToString(pane.screen());
    const std::vector<std::string> rows = pane.screen();
    EXPECT_EQ(rows[0].substr(6, 9), "MAIN MENU");
    EXPECT_EQ(rows[0].size(), 6u + 80u) << "the header spans 80 columns: " << rows[0];
    EXPECT_EQ(rows[0].substr(6 + 78), "FM");
    for (const std::string& row : rows) EXPECT_EQ(row.find("View Status"), std::string::npos) << "one body line only";
}

}  // namespace
