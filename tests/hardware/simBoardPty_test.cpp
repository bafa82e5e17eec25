// The simulated interface board as a process of its own on the card model's
// pseudo-terminal, in real time: the link's exchange with it, the board's power request,
// the shutdown command acted on, and its watchdog once the exporter stops feeding it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "config/videvi_config.h"
#include "hardware/interfaceBoard.h"
#include "osAbstraction/uniqueFd.h"
#include "ptyCard.h"
#include "timeKeeperPeers.h"

// POSIX leaves it to the program to declare this. It is handed to posix_spawn so that the board
// process gets the test's environment.
extern char** environ;

namespace {

// The configuration item in which the link leaves the board's power request; the test waits for it
// to become 1.
constexpr int32_t itemPowerOffRequest = 49;

// simboard with its standard input and output on pipes of the test.
struct boardProcess {
    explicit boardProcess(const std::string& pty) {
        int commands[2];
        int lines[2];
        EXPECT_EQ(pipe(commands), 0);
        // Non-blocking, so that said() can take what is there and return while the main loop goes
        // on.
        EXPECT_EQ(pipe2(lines, O_NONBLOCK), 0);
        toBoard = uniqueFd(commands[1]);
        fromBoard = uniqueFd(lines[0]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, commands[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, lines[1], STDOUT_FILENO);
        // The child must not keep the test's ends of the pipes: holding the write end of its own
        // input, it would never see that input end.
        posix_spawn_file_actions_addclose(&actions, commands[1]);
        posix_spawn_file_actions_addclose(&actions, lines[0]);
        // The version and input word given here are the ones the test expects back from the link.
        // The watchdog time of 1500 ms has to stay well above the interval at which the test feeds
        // the board.
        const char* argv[] = {QM_SIMBOARD, pty.c_str(), "--version", "4",  "--inputs", "fff7", "--watchdog-ms",
                              "1500",      "--shutdown-ms", "300",   nullptr};
        EXPECT_EQ(posix_spawn(&pid, QM_SIMBOARD, &actions, nullptr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The child has its own copies by now. With the write end of the output pipe left open
        // here, its end would never be seen.
        close(commands[0]);
        close(lines[1]);
    }
    ~boardProcess() {
        // The process is stopped and then waited for, so that none is left behind, not even as a
        // zombie, when an assertion ends the test early.
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    void tell(const std::string& line) {
        const std::string text = line + "\n";
        EXPECT_EQ(write(toBoard.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    bool said(const std::string& line) {
        char bytes[512];
        ssize_t got;
        while ((got = read(fromBoard.get(), bytes, sizeof bytes)) > 0) output.append(bytes, static_cast<size_t>(got));
        // The search covers everything said so far, so a line counts even if it came earlier or
        // arrived in pieces. The newline keeps "heard 1" from matching "heard 10".
        return output.find(line + "\n") != std::string::npos;
    }

    pid_t pid = 0;
    uniqueFd toBoard;
    uniqueFd fromBoard;
    std::string output;
};

}  // namespace

TEST(simBoardPty, boardProcessSpeaksWithTheLinkThroughTheCardsUart) {
    ptyCard rig(1);
    ASSERT_FALSE(rig.pty.empty());
    auto config = exporterConfig();
    traceLevel quiet{0};
    interfaceBoard link;
    link.ifbInit({config.get(), rig.card.get()}, nullptr, &quiet);
    // Declared after the rig, so the process is ended before its pseudo-terminal goes away.
    boardProcess board(rig.pty);
    testing::internal::CaptureStdout();

    // The exporter's main loop, with its once-a-second input request (while feeding),
    // until the condition holds or the deadline passes.
    auto runUntil = [&](const std::function<bool()>& done, bool feed) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto nextInputs = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < deadline && !done()) {
            // One request every 500 ms gives the board about three within its 1500 ms watchdog
            // time, so a single late one does not set it off.
            if (feed && std::chrono::steady_clock::now() >= nextInputs) {
                link.ifbRequestInputs();
                nextInputs += std::chrono::milliseconds(500);
            }
            link.ifbService();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Asked once more after the loop, so a condition that comes true in the last pass still
        // counts.
        return done();
    };

    EXPECT_TRUE(runUntil([&] { return link.ifbGetVersion() == 4 && link.inputWord() == 0xFFF7 && board.said("heard 7"); },
                         true));
    board.tell("power-request");
    int32_t request = 0;
    EXPECT_TRUE(runUntil(
        [&] {
            config->getIntValue(itemPowerOffRequest, &request);
            return request == 1 && board.said("heard 9");
        },
        true));
    link.ifbRequestShutdown(false, true);
    EXPECT_TRUE(runUntil([&] { return board.said("heard 10") && board.said("power off"); }, true));
    // The link is still serviced, but without input requests the watchdog runs out, well inside
    // the 10 second deadline.
    EXPECT_TRUE(runUntil([&] { return board.said("watchdog fired"); }, false)) << board.output;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(link.stats().csum + link.stats().src + link.stats().timeouts, 0);
}
