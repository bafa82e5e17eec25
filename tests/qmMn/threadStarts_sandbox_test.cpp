// qmMn with one thread start refused, as a system refuses it to a process at its task
// limit (a pids cgroup full): whichever start it is, the exporter says why once and either
// ends its start with status 1 or, without a part it can spare, runs on; and it leaves
// nothing behind for a control unit or the next start (no status memory, no bytes in its
// message queues, no control socket), never an abort. So too a start short of descriptors,
// where a thread's wake-up cannot be made, and a start that a SIGTERM meets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "exporterConsoleLine.h"
#include "exporterRig.h"
#include "longRuns.h"
#include "osAbstraction/uniqueFd.h"
#include "sandbox.h"
#include "workingDir.h"

namespace {

const std::string refusingExporter = std::string(QM_TEST_BIN_DIR) + "/qmMn_refusedThreadStart_helper";
const char* const refusal = "Resource temporarily unavailable";

// The bytes waiting in every message queue of the sandbox's own IPC namespace.
long queuedBytes() {
    std::ifstream table("/proc/sysvipc/msg");
    std::string line;
    std::getline(table, line);  // the heading
    long bytes = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long key = 0, id = 0, cbytes = 0;
        std::string perms;
        fields >> key >> id >> perms >> cbytes;
        bytes += cbytes;
    }
    return bytes;
}

// What a run may have left under a fixed name, one line each; empty when nothing.
std::string leftBehind() {
    std::string left;
    if (fileExists("/dev/shm/qmMainStatusShare")) left += "the status memory\n";
    if (fileExists(runDir + "/cardsim.sock")) left += "the card model's control socket\n";
    if (const long bytes = queuedBytes()) left += std::to_string(bytes) + " bytes in the message queues\n";
    return left;
}

// The lines of the text that carry the refusal's reason, the test starter's own left out.
std::vector<std::string> reasonLines(const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : lines(text))
        if (contains(line, refusal) && !contains(line, "test starter:")) found.push_back(line);
    return found;
}

// Whether a thread of the process bears the name.
bool runsThread(pid_t pid, const std::string& name) {
    std::error_code unreadable;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", unreadable))
        if (fileText(task.path().string() + "/comm") == name + "\n") return true;
    return false;
}

// Every thread start up to the main loop refused in turn, by its place in the order of
// starts: the card model's clock, control server and interrupt threads, the core
// library's and the data link manager's threads, the RTP receive and transmit threads.
TEST(threadStarts, whicheverStartIsRefusedTheExporterSaysWhyAndLeavesNothing) {
    QM_REQUIRE_SANDBOX();
    // The line of each refusal the card model and the RTP streams say by their thread's
    // name; for the core library's and the data link manager's threads the exporter says
    // which part could not start.
    const struct {
        const char* thread;
        const char* line;
        bool runsOn;  // a part the exporter can spare
    } named[] = {
        {"simCardClock", "card model: clock thread cannot start (Resource temporarily unavailable): the card cannot be "
                         "opened", false},
        {"simCardControl", "card model: no control socket at cardsim.sock: Resource temporarily unavailable", true},
        {"simKitIrq", "card model: interrupt thread cannot start (Resource temporarily unavailable)", false},
        {"rtpRxThread", "Unable to start RTP receive thread: Resource temporarily unavailable", false},
        {"rtpTxThread", "Unable to start RTP transmit thread: Resource temporarily unavailable", false},
    };
    int refused = 0;
    for (int n = 1; n < 30; ++n) {
        SCOPED_TRACE("thread start " + std::to_string(n));
        exporterRun run("", refusingExporter);
        run.start({"#" + std::to_string(n), "-fg"});
        ASSERT_TRUE(waitFor([&] { return !run.running() || fileExists(runDir + "/version.txt"); }, startDeadlineMs))
            << run.err();
        const std::string err = run.err();
        if (!contains(err, "test starter: refused")) {
            // Past the last start: the exporter runs as it should.
            run.signal(SIGTERM);
            EXPECT_EQ(run.exitStatus(), 0) << err;
            break;
        }
        ++refused;
        const std::string said = reasonLines(err).empty() ? "" : reasonLines(err).front();
        EXPECT_EQ(reasonLines(err).size(), 1u) << "the reason said once:\n" << err;
        bool runsOn = false;
        for (const auto& thread : named) {
            if (!contains(err, std::string("(") + thread.thread + ")")) continue;
            EXPECT_TRUE(contains(said, thread.line)) << err;
            runsOn = thread.runsOn;
        }
        if (runsOn) {
            EXPECT_TRUE(run.running()) << err;
            run.signal(SIGTERM);
            EXPECT_EQ(run.exitStatus(), 0) << err;
        } else {
            EXPECT_EQ(run.exitStatus(), 1) << err;
            EXPECT_TRUE(contains(err, " in qmMn::main() - line ")) << "the start's end said:\n" << err;
        }
        EXPECT_FALSE(contains(err, "terminate called")) << err;
        EXPECT_EQ(leftBehind(), "") << err;
    }
    EXPECT_GE(refused, 10) << "the core's, four links', three of the card model's and two RTP threads";
}

// The console's "stdout" needs its relay's thread: refused, the command says why and
// standard output stays where it was; the console goes on, and the next "stdout" has its
// relay.
TEST(threadStarts, aStdoutWhoseRelayCannotStartIsRefusedAndTheConsoleGoesOn) {
    QM_REQUIRE_SANDBOX();
    exporterRun run("", refusingExporter);
    run.start({"consoleRelay", "-fg"});
    ASSERT_TRUE(run.inLoop()) << run.err();
    const uniqueFd commands(open((runDir + "/stdin").c_str(), O_WRONLY | O_NONBLOCK));
    ASSERT_TRUE(commands.valid());
    const std::string line = "stdout\n";
    ASSERT_EQ(write(commands.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
    const std::string refusedLine =
        "Could not redirect STDOUT: no output relay (Resource temporarily unavailable)";
    ASSERT_TRUE(waitFor([&] { return contains(run.err(), refusedLine); }, startDeadlineMs)) << run.err();
    EXPECT_TRUE(run.running());

    consoleLine console;
    ASSERT_TRUE(console.open_());
    EXPECT_TRUE(contains(console.ask("stdout"), "Console output dropped: 0 bytes")) << run.err();
    EXPECT_TRUE(contains(console.ask("mstat"), " Free items:"));
    run.signal(SIGTERM);
    EXPECT_EQ(run.exitStatus(), 0) << run.err();
    EXPECT_EQ(reasonLines(run.err()).size(), 1u) << run.err();
    EXPECT_EQ(leftBehind(), "");
}

// Started as after `ulimit -n 8` to `ulimit -n 16`, the exporter finds no descriptor left
// for one part or another (a thread's wake-up, a link's socket, the status memory): its
// start ends with status 1, the reason and the start's end said, and nothing left; a
// thread that would wait on a wake-up never made is not started, for nothing could end
// its wait, nor the start's end that joins it. A SIGTERM that meets such a start ends it
// the same. A hang is the fault: the deadline of the exit is only a safety net.
TEST(threadStarts, aStartShortOfDescriptorsEndsWithStatusOneAndLeavesNothing) {
    QM_REQUIRE_SANDBOX();
    if (underSanitizer()) GTEST_SKIP() << "the sanitizers' own checks need descriptors such a limit leaves none of";
    for (int limit = 8; limit <= 16; ++limit) {
        for (const bool sigterm : {false, true}) {
            SCOPED_TRACE("ulimit -n " + std::to_string(limit) + (sigterm ? ", a SIGTERM once its main has begun" : ""));
            exporterRun run;
            run.limitDescriptors(limit);
            run.start({"-fg"});
            if (sigterm) {
                ASSERT_TRUE(waitFor([&] { return contains(run.err(), "Starting Zovaravu") || !run.running(); },
                                    startDeadlineMs))
                    << run.err();
                run.signal(SIGTERM);
            }
            EXPECT_EQ(run.exitStatus(), 1) << run.err();
            const std::string err = run.err();
            EXPECT_TRUE(contains(err, "Too many open files")) << err;
            EXPECT_TRUE(contains(err, " in qmMn::main() - line ")) << "the start's end said:\n" << err;
            EXPECT_EQ(leftBehind(), "") << err;
        }
    }
}

// A SIGTERM that meets the exporter anywhere in its start ends it, once the start has gone
// on to the loop, with status 0 and its stop said, and nothing left. Where the signal lands
// after the step waited for is the machine's affair; the verdict holds wherever.
TEST(threadStarts, aSigtermAtAnyStepOfTheStartEndsTheExporterAndLeavesNothing) {
    QM_REQUIRE_SANDBOX();
    const struct {
        const char* step;
        std::function<bool(exporterRun&)> reached;
    } steps[] = {
        {"its main has begun", [](exporterRun& run) { return contains(run.err(), "Starting Zovaravu"); }},
        {"the core's thread runs", [](exporterRun& run) { return runsThread(run.pid(), "eexCoreThread"); }},
        {"the card model's clock runs", [](exporterRun& run) { return runsThread(run.pid(), "simCardClock"); }},
        {"the status memory is made", [](exporterRun&) { return fileExists("/dev/shm/qmMainStatusShare"); }},
        {"the RTP transmitter runs", [](exporterRun& run) { return runsThread(run.pid(), "rtpTxThread"); }},
        {"the main loop runs", [](exporterRun&) { return fileExists(runDir + "/version.txt"); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string("a SIGTERM once ") + step.step);
        exporterRun run;
        run.start({"-fg"});
        ASSERT_TRUE(waitFor([&] { return step.reached(run) || !run.running(); }, startDeadlineMs)) << run.err();
        run.signal(SIGTERM);
        EXPECT_EQ(run.exitStatus(), 0) << run.err();
        EXPECT_TRUE(contains(run.err(), "SIGTERM event received")) << run.err();
        EXPECT_EQ(leftBehind(), "") << run.err();
    }
}

}  // namespace
