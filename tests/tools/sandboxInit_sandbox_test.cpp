// The sandbox's init on its own, started as a caller starts it: the status it ends with, the
// namespace's orphans, a caller that ignores SIGCHLD, a stop sent to the job before the
// command takes it; in a real terminal (a tmux pane) each of the terminal's keys reaching
// the command once, a shell there keeping job control, a command that stops stopping the job
// (and the job's shell getting its prompt back, "fg" resuming it), and the terminal coming
// back at the end. And scripts/sandbox as a caller meets it: without a command, and inside a
// sandbox, where it makes one of its own.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "forkedPeer.h"
#include "loopback.h"
#include "osAbstraction/uniqueFd.h"
#include "outputText.h"
#include "sandbox.h"
#include "tmuxPane.h"

namespace {

// A run that has not ended by then hangs, however loaded the machine.
constexpr int endDeadlineMs = 30000;

const std::string sandboxScript = std::string(QM_SOURCE_DIR) + "/scripts/sandbox";

// A program (by default the init) run by a caller of the test's own, with pipes for its
// standard input and output.
class initRun {
public:
    initRun(std::vector<std::string> arguments, bool callerIgnoresChildSignal, std::string program = QM_SANDBOX_INIT) {
        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            if (dup2(input[0], STDIN_FILENO) < 0 || dup2(output[1], STDOUT_FILENO) < 0 ||
                dup2(output[1], STDERR_FILENO) < 0)
                _exit(126);
            if (callerIgnoresChildSignal) signal(SIGCHLD, SIG_IGN);
            std::vector<char*> argv{program.data()};
            for (std::string& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        input_.reset(input[1]);
        output_.reset(output[0]);
    }
    ~initRun() {
        // A run left by a failed case: its outer half killed outright takes the sandbox along.
        if (pid_ <= 0 || ended_) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    initRun(const initRun&) = delete;
    initRun& operator=(const initRun&) = delete;

    bool started() const { return pid_ > 0 && output_.valid(); }
    // Sends the job (the program, the init's outer half, the caller's child) a signal.
    void send(int signal) const { kill(pid_, signal); }
    void write(const std::string& line) const {
        ASSERT_EQ(::write(input_.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // Reads the output until it holds the text; false at its end or after the deadline.
    bool printedUntil(const std::string& text) {
        while (printed_.find(text) == std::string::npos)
            if (!readMore()) return false;
        return true;
    }
    // The status the run ended with, as a shell gives it; all it printed is read by then.
    int status() {
        const int waitStatus = awaitChildEnd(pid_, endDeadlineMs);
        ended_ = true;
        while (readMore()) {
        }
        return WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus) : WEXITSTATUS(waitStatus);
    }
    const std::string& printed() const { return printed_; }

private:
    bool readMore() {
        if (!waitReadable(output_.get(), endDeadlineMs)) return false;
        char buffer[512];
        const ssize_t got = read(output_.get(), buffer, sizeof buffer);
        if (got <= 0) return false;
        printed_.append(buffer, static_cast<size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    bool ended_ = false;
    uniqueFd input_, output_;
    std::string printed_;
};

struct statusCase {
    const char* name;
    std::string program;
    std::vector<std::string> arguments;
    bool callerIgnoresChildSignal;
    int status;
    const char* printed;  // all the run printed, where the case is about it
};

void PrintTo(const statusCase& c, std::ostream* out) { *out << c.name; }

const statusCase statusCases[] = {
    {"theCommandsExitStatus", QM_SANDBOX_INIT, {"sh", "-c", "exit 3"}, false, 3, nullptr},
    {"aSignalThatEndedTheCommandAsAShellGivesIt", QM_SANDBOX_INIT, {"sh", "-c", "kill -TERM $$"}, false, 143, nullptr},
    {"aCommandThatCannotBeRun", QM_SANDBOX_INIT, {"/nonexistent/command"}, false, 127, nullptr},
    {"noCommandTheUsage", QM_SANDBOX_INIT, {}, false, 2, "usage: sandboxInit [-r] command [arguments]\n"},
    // The orphan is the init's to reap: its pipe's end comes once it has ended.
    {"anOrphanThatEndsBeforeTheCommand", QM_SANDBOX_INIT, {"sh", "-c", "{ (sh -c 'exit 7' &); } | cat; exit 3"}, false, 3,
     nullptr},
    {"aChildLeftRunningByTheCommand", QM_SANDBOX_INIT, {"sh", "-c", "sleep 1000 & exit 3"}, false, 3, nullptr},
    {"aCallerThatIgnoresSigchld", QM_SANDBOX_INIT, {"sh", "-c", "exit 3"}, true, 3, nullptr},
    // A job that held a stop signal blocked until the init took it, as the run does, hands
    // the command no such block: its mask is empty (SigBlk all zeros).
    {"aStopSignalTheJobHeldBlockedIsTheCommandsToTake", "/usr/bin/env",
     {"--block-signal=QUIT", QM_SANDBOX_INIT, "grep", "-q", "^SigBlk:[[:space:]]*0*$", "/proc/self/status"}, false, 0,
     nullptr},
    {"theSandboxWithoutACommandGivesTheUsage", sandboxScript, {}, false, 2,
     "usage: scripts/sandbox command [arguments]\n"},
    // Run by hand in this sandbox, the set-up would mount over it: it is refused before.
    {"theSetUpOutsideTheInitIsRefused", std::string(QM_SOURCE_DIR) + "/scripts/sandboxSetUp", {"touch", "/mnt/run/setUp"},
     false, 2,
     "scripts/sandboxSetUp: only the sandbox's init runs it (scripts/sandbox runs a command in a sandbox)\n"},
};

class sandboxInitStatus : public testing::TestWithParam<statusCase> {};

TEST_P(sandboxInitStatus, endsWithTheCommandsStatus) {
    QM_REQUIRE_SANDBOX();
    initRun run(GetParam().arguments, GetParam().callerIgnoresChildSignal, GetParam().program);
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.status(), GetParam().status) << run.printed();
    if (GetParam().printed) {
        EXPECT_EQ(run.printed(), GetParam().printed);
    }
    EXPECT_NE(access("/mnt/run", F_OK), -1) << "the sandbox's /mnt was mounted over";
    EXPECT_EQ(access("/mnt/run/setUp", F_OK), -1) << "the refused set-up ran its command";
}

INSTANTIATE_TEST_SUITE_P(cases, sandboxInitStatus, testing::ValuesIn(statusCases),
                         [](const testing::TestParamInfo<statusCase>& info) { return info.param.name; });

// scripts/sandbox run by a command in a sandbox makes a sandbox of its own: its command ends
// with status 0 in a /mnt, network and host name of its own, and this sandbox's "/mnt/run"
// stays as it was, seen from there as from here.
TEST(sandboxInside, aSandboxInASandboxIsItsOwn) {
    QM_REQUIRE_SANDBOX();
    std::ofstream("/mnt/run/outer") << "outer\n";
    const std::string inner = "[ ! -e /mnt/run/outer ] && touch /mnt/run/inner && hostname && "
                              "ip -o -4 addr show dev eth0 | grep -o '192.168.100.1/24' && echo \"inner $QM_SANDBOX_INNER\"";
    initRun run({"sh", "-c", inner}, false, sandboxScript);
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.status(), 0) << run.printed();
    EXPECT_EQ(run.printed(), "qm-sandbox\n192.168.100.1/24\ninner 1\n");
    EXPECT_NE(access("/mnt/run/outer", F_OK), -1) << "the outer sandbox's /mnt/run was mounted over";
    EXPECT_EQ(access("/mnt/run/inner", F_OK), -1) << "the inner sandbox wrote the outer one's /mnt/run";
    unlink("/mnt/run/outer");
}

// Traps that say which signal came; SIGTERM ends the command with status 5. No single quote,
// so that a shell command line can hold them in single quotes.
const std::string traps = "trap \"echo got TERM; exit 5\" TERM; for s in HUP INT QUIT; do trap \"echo got $s\" $s; done; ";

struct stopCase {
    const char* name;
    bool announced;  // -r: the command takes the stop once it closes its ready descriptor
    std::vector<int> signals;
};

void PrintTo(const stopCase& c, std::ostream* out) { *out << c.name; }

const stopCase stopCases[] = {
    {"hangUpBeforeTheTrap", true, {SIGHUP}},
    {"ctrlCBeforeTheTrap", true, {SIGINT}},
    {"quitBeforeTheTrap", true, {SIGQUIT}},
    {"termBeforeTheTrap", true, {SIGTERM}},
    {"twoStopsBeforeTheTrap", true, {SIGINT, SIGTERM}},
    {"ctrlCToARunningCommand", false, {SIGINT}},
};

class sandboxInitStop : public testing::TestWithParam<stopCase> {};

// The job's stops come to the command as one SIGTERM, and with -r only once its trap is set:
// the signals are sent while the command waits for a line, before its traps.
TEST_P(sandboxInitStop, reachesTheCommandAsOneSigtermOnceItTakesIt) {
    QM_REQUIRE_SANDBOX();
    const std::string script = GetParam().announced
                                   ? "echo started; read -r line; " + traps + "exec {QM_SANDBOX_READY_FD}>&-; sleep 1000 & wait"
                                   : traps + "echo started; read -r line; sleep 1000 & wait";
    std::vector<std::string> arguments{"bash", "-c", script};
    if (GetParam().announced) arguments.insert(arguments.begin(), "-r");
    initRun run(arguments, false);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.printedUntil("started\n")) << run.printed();
    for (int signal : GetParam().signals) run.send(signal);
    run.write("go\n");
    EXPECT_EQ(run.status(), 5) << run.printed();
    EXPECT_EQ(run.printed(), "started\ngot TERM\n");
}

INSTANTIATE_TEST_SUITE_P(cases, sandboxInitStop, testing::ValuesIn(stopCases),
                         [](const testing::TestParamInfo<stopCase>& info) { return info.param.name; });

// The pane's shell runs the init, then says how it ended and reads a line of its own, which
// only the terminal's foreground can: the terminal has come back once it answers "back".
std::string inPane(const std::string& command) {
    return command + "; echo \"status $?\"; read -r line; echo \"back $line\"";
}

std::string shown(const tmuxPane& pane) {
    std::string text;
    for (const std::string& row : pane.screen()) text += row + "\n";
    return text;
}

bool showsTimes(const tmuxPane& pane, const std::string& text, size_t times) {
    return pane.waitFor([&](const std::vector<std::string>& rows) {
        std::string all;
        for (const std::string& row : rows) all += row + "\n";
        return occurrences(all, text) >= times;
    });
}

bool shows(const tmuxPane& pane, const std::string& text) { return showsTimes(pane, text, 1); }

// Types a line, letter by letter: tmux would take a word such as "end" for a key's name, and
// a lone ";" for the end of its command.
void type(tmuxPane& pane, const std::string& line) {
    std::vector<std::string> keys;
    for (char c : line) keys.push_back(c == ' ' ? "Space" : c == ';' ? "\\;" : std::string(1, c));
    keys.push_back("Enter");
    pane.sendKeys(keys);
}

// The terminal's foreground is given back to the pane's shell, which reads a line.
void expectTheTerminalBack(tmuxPane& pane) {
    type(pane, "again");
    EXPECT_TRUE(shows(pane, "back again")) << shown(pane);
}

struct keyCase {
    const char* name;
    const char* key;     // as tmux names it
    const char* signal;  // the signal it stands for, as the command's trap says it
};

void PrintTo(const keyCase& c, std::ostream* out) { *out << c.name; }

const keyCase keyCases[] = {
    {"ctrlC", "C-c", "INT"},
    {"ctrlBackslash", "C-\\", "QUIT"},
};

class sandboxInitTerminal : public testing::TestWithParam<keyCase> {};

// The command holds the terminal and gets the key as the terminal sends it, once: neither
// half of the init passes it on again as a SIGTERM. A line typed after the key has been
// seen, which the command reads before it ends, comes after any such second signal.
TEST_P(sandboxInitTerminal, aKeyReachesTheCommandOnce) {
    QM_REQUIRE_SANDBOX();
    const std::string script = traps + "echo ready; while read -r line; do [ \"$line\" = stop ] && exit 4; done";
    tmuxPane pane(inPane(std::string(QM_SANDBOX_INIT) + " bash -c '" + script + "'"), 80, 24);
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(shows(pane, "ready")) << shown(pane);
    pane.sendKeys({GetParam().key});
    ASSERT_TRUE(shows(pane, std::string("got ") + GetParam().signal)) << shown(pane);
    type(pane, "stop");
    ASSERT_TRUE(shows(pane, "status 4")) << shown(pane);
    EXPECT_EQ(occurrences(shown(pane), "got "), 1u) << shown(pane);
    expectTheTerminalBack(pane);
}

INSTANTIATE_TEST_SUITE_P(keys, sandboxInitTerminal, testing::ValuesIn(keyCases),
                         [](const testing::TestParamInfo<keyCase>& info) { return info.param.name; });

// An interactive shell in the sandbox keeps job control: a foreground job takes the terminal
// (it prints once it runs there), Ctrl-Z stops it, "fg" gives it the terminal again (it reads
// the next line typed), Ctrl-C ends it and not the shell, and the shell's status is the init's.
TEST(sandboxInitTerminalShell, keepsJobControl) {
    QM_REQUIRE_SANDBOX();
    // Wide enough that no line the shell prints about its job wraps.
    tmuxPane pane(inPane("PS1='prompt> ' " + std::string(QM_SANDBOX_INIT) + " bash --norc --noprofile -i"), 200, 24);
    ASSERT_TRUE(pane.started());
    // The screen's rows come without their trailing blanks.
    ASSERT_TRUE(shows(pane, "prompt>")) << shown(pane);
    const std::string job = "sh -c 'echo fore$((1+1)); read -r x; echo read$((1+2)) $x; exec sleep 1000'";
    type(pane, job);
    ASSERT_TRUE(shows(pane, "fore2")) << shown(pane);
    pane.sendKeys({"C-z"});
    ASSERT_TRUE(shows(pane, "Stopped")) << shown(pane);
    // The shell names the job as it takes it back to the foreground: typed, stopped, and now.
    type(pane, "fg");
    ASSERT_TRUE(showsTimes(pane, job, 3)) << shown(pane);
    type(pane, "line");
    ASSERT_TRUE(shows(pane, "read3 line")) << shown(pane);
    pane.sendKeys({"C-c"});
    ASSERT_TRUE(showsTimes(pane, "prompt>", 3)) << shown(pane);
    type(pane, "exit 7");
    ASSERT_TRUE(shows(pane, "status 7")) << shown(pane);
    expectTheTerminalBack(pane);
}

// An interactive shell in the pane, which runs the init as a job and reports its jobs' changes
// at once: the job's own shell, as an operator's is.
const char* const jobShell = "PS1='prompt> ' bash --norc --noprofile -i -o notify";
// The init's command: it says it has started ("start2", which its command line on the screen
// does not hold), reads a line from the terminal and says so, then ends with status 3.
const std::string readsALine =
    std::string(QM_SANDBOX_INIT) + " sh -c 'echo start$((1+1)); read -r x; echo \"read $x\"; exit 3'";

struct jobStopCase {
    const char* name;
    const char* started;  // after the job's command line
    const char* key;      // the key that stops the command once it has started, or none
};

void PrintTo(const jobStopCase& c, std::ostream* out) { *out << c.name; }

const jobStopCase jobStopCases[] = {
    {"ctrlZ", "", "C-z"},
    // Without the terminal, the command's read stops it, as it would stop a job of the shell.
    {"aReadFromTheBackground", " &", nullptr},
};

class sandboxInitJobStop : public testing::TestWithParam<jobStopCase> {};

// A command that stops stops the job: the job's shell says so and gives its prompt, and "fg"
// continues the command with the terminal (it reads the next line typed), after which the job
// ends with the command's status.
TEST_P(sandboxInitJobStop, theShellGetsItsPromptAndFgResumesTheCommand) {
    QM_REQUIRE_SANDBOX();
    tmuxPane pane(jobShell, 200, 24);
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(shows(pane, "prompt>")) << shown(pane);
    type(pane, readsALine + GetParam().started);
    if (GetParam().key) {
        ASSERT_TRUE(shows(pane, "start2")) << shown(pane);
        pane.sendKeys({GetParam().key});
    }
    ASSERT_TRUE(shows(pane, "Stopped")) << shown(pane);
    type(pane, "fg");
    type(pane, "line");
    ASSERT_TRUE(shows(pane, "read line")) << shown(pane);
    type(pane, "echo status $?");
    EXPECT_TRUE(shows(pane, "status 3")) << shown(pane);
}

INSTANTIATE_TEST_SUITE_P(cases, sandboxInitJobStop, testing::ValuesIn(jobStopCases),
                         [](const testing::TestParamInfo<jobStopCase>& info) { return info.param.name; });

// A stopped job that its shell kills (SIGTERM, then SIGCONT) ends: the command takes the
// stop's SIGTERM, and the shell reports the job's end with the status the command's end gives.
TEST(sandboxInitJobStopped, aKillOfTheStoppedJobEndsIt) {
    QM_REQUIRE_SANDBOX();
    tmuxPane pane(jobShell, 200, 24);
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(shows(pane, "prompt>")) << shown(pane);
    type(pane, readsALine);
    ASSERT_TRUE(shows(pane, "start2")) << shown(pane);
    pane.sendKeys({"C-z"});
    ASSERT_TRUE(shows(pane, "Stopped")) << shown(pane);
    type(pane, "kill %1");
    EXPECT_TRUE(shows(pane, "Exit 143")) << shown(pane);
}

// The state /proc gives the process whose command line is the one given ('T' suspended), or 0
// where no process has it.
char stateOf(const std::vector<std::string>& commandLine) {
    std::string wanted;
    for (const std::string& word : commandLine) wanted += word + '\0';
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream line(entry.path() / "cmdline");
        const std::string read((std::istreambuf_iterator<char>(line)), std::istreambuf_iterator<char>());
        if (read != wanted) continue;
        std::ifstream stat(entry.path() / "stat");
        const std::string fields((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t nameEnd = fields.rfind(')');
        if (nameEnd != std::string::npos && nameEnd + 2 < fields.size()) return fields[nameEnd + 2];
    }
    return 0;
}

// A Ctrl-Z that reaches the job itself, which keeps its terminal (the command's input is not
// one), suspends the command as well as the job, and "fg" continues both; Ctrl-C then ends the
// command through the job's stop.
TEST(sandboxInitJobStopped, aCtrlZOfAJobThatKeepsTheTerminalSuspendsTheCommand) {
    QM_REQUIRE_SANDBOX();
    const std::vector<std::string> command{"sleep", "1001"};
    tmuxPane pane(jobShell, 200, 24);
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(shows(pane, "prompt>")) << shown(pane);
    type(pane, std::string(QM_SANDBOX_INIT) + " sh -c 'echo start$((1+1)); exec sleep 1001' </dev/null");
    ASSERT_TRUE(shows(pane, "start2")) << shown(pane);
    pane.sendKeys({"C-z"});
    ASSERT_TRUE(shows(pane, "Stopped")) << shown(pane);
    EXPECT_TRUE(pane.waitFor([&](const std::vector<std::string>&) { return stateOf(command) == 'T'; }))
        << "the command goes on while its job is suspended";
    type(pane, "fg");
    EXPECT_TRUE(pane.waitFor([&](const std::vector<std::string>&) {
        const char state = stateOf(command);
        return state != 0 && state != 'T';
    })) << "the command stays suspended";
    pane.sendKeys({"C-c"});
    type(pane, "echo status $?");
    EXPECT_TRUE(shows(pane, "status 143")) << shown(pane);
}

// Where the job cannot stop (its shell has no job control, its process group is orphaned, as
// the pane's is), the command that Ctrl-Z stopped goes on at once: it reads the line typed
// next, and the terminal comes back at the end.
TEST(sandboxInitJobStopped, aJobThatCannotStopContinuesTheCommand) {
    QM_REQUIRE_SANDBOX();
    tmuxPane pane(inPane(readsALine), 80, 24);
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(shows(pane, "start2")) << shown(pane);
    pane.sendKeys({"C-z"});
    type(pane, "line");
    ASSERT_TRUE(shows(pane, "read line")) << shown(pane);
    ASSERT_TRUE(shows(pane, "status 3")) << shown(pane);
    expectTheTerminalBack(pane);
}

}  // namespace
