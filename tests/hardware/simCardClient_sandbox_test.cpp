// The card platform's control client against a running program: it prints the card's
// counters while the program runs, and takes commands that change the card.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "sandbox.h"
#include "tempDir.h"

// Runs a copy of a card program in a temporary directory and drives it from outside through the
// control client, with one client process for each command. Both programs are held as a child,
// whose pipes carry their input and output. The test waits for the ready line before the first
// client connects, polls the counters until capture has moved, then sends good and bad commands
// and checks the replies. Closing the program's input at the end is its signal to stop.
extern char** environ;

namespace {

// A child process with pipes to its standard input and output.
struct child {
    // In these three fields -1 means there is nothing to wait for or close. finish() puts it back,
    // so the destructor may run it a second time.
    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;

    child(const std::vector<std::string>& argv) {
        int in[2];
        int out[2];
        // Close-on-exec keeps the parent's pipe ends out of the child, while the copies dup2 makes
        // stay open. A child holding the write end of its own input would never see that input
        // end.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The child has its own copies by now. With out[1] still open here, read would never
        // report the end of the output.
        close(in[0]);
        close(out[1]);
        toChild = in[1];
        fromChild = out[0];
    }
    // All of its output until it ends or the deadline passes.
    std::string readAll(int deadlineMs) {
        std::string text;
        char bytes[4096];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{fromChild, POLLIN, 0};
            // Slices of 100 ms bring the loop back to its deadline check. A closed pipe wakes poll
            // too, and read then gives 0.
            if (poll(&waiting, 1, 100) <= 0) continue;
            const ssize_t got = read(fromChild, bytes, sizeof bytes);
            if (got <= 0) break;
            text.append(bytes, static_cast<size_t>(got));
        }
        return text;
    }
    std::string readLine(int deadlineMs) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
        while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{fromChild, POLLIN, 0};
            if (poll(&waiting, 1, 100) <= 0) continue;
            char byte;
            // Reading single bytes leaves whatever follows the newline in the pipe for the next
            // call.
            if (read(fromChild, &byte, 1) != 1) break;
            text += byte;
        }
        return text;
    }
    // Closes the input before waiting, so a child that reads until end of input can exit. Returns
    // the raw wait status, or -1 without a child. The wait has no deadline, so long output must be
    // read first.
    int finish() {
        if (toChild >= 0) close(toChild);
        toChild = -1;
        int status = -1;
        if (pid > 0) waitpid(pid, &status, 0);
        pid = -1;
        if (fromChild >= 0) close(fromChild);
        fromChild = -1;
        return status;
    }
    ~child() { finish(); }
};

std::string runClient(const std::string& socket, const std::vector<std::string>& words, int* exitCode = nullptr) {
    std::vector<std::string> argv = {QM_CARDSIMCTL, "-s", socket};
    argv.insert(argv.end(), words.begin(), words.end());
    child client(argv);
    const std::string text = client.readAll(10000);
    const int status = client.finish();
    if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return text;
}

// Reads the number after the first "name ", or gives 0 if the name is absent: in "samples 1024"
// the name is at 0, so the digits start at 0 + 7 + 1 = 8.
uint64_t fieldAfter(const std::string& text, const std::string& name) {
    const size_t at = text.find(name + " ");
    return at == std::string::npos ? 0 : std::stoull(text.substr(at + name.size() + 1));
}

}  // namespace

TEST(simCardClient, printsTheCountersOfARunningProgram) {
    QM_REQUIRE_SANDBOX();
    tempDir dir;
    const std::string program = dir.file("cardHost");
    {
        // The inner block closes the copy before it is run, since Linux refuses to execute a file
        // that is open for writing.
        std::ifstream from(std::string(QM_TEST_BIN_DIR) + "/hardware_simCardHost_helper", std::ios::binary);
        std::ofstream to(program, std::ios::binary);
        to << from.rdbuf();
    }
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    std::ofstream(dir.file("cardsim.cfg")) << "# two cards, capture of a ramp, in real time\n"
                                              "cards = 2\n"
                                              "digital.source = ramp\n"
                                              "analog.source = tone 440 -6\n"
                                              "record.pairs = 64\n"
                                              "control.socket = cardsim.sock\n";
    child host({program});
    ASSERT_EQ(host.readLine(10000), "ready 2\n");
    const std::string socket = dir.file("cardsim.sock");

    std::string first;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // This watches the first capture-count in the reply, whichever line holds it; the digital one
    // is cut out and checked below.
    while (fieldAfter(first, "capture-count") < 4410 && std::chrono::steady_clock::now() < deadline) {
        first = runClient(socket, {"counters"});
    }
    EXPECT_NE(first.find("samples "), std::string::npos) << first;
    const size_t digital = first.find("digital capture-count");
    ASSERT_NE(digital, std::string::npos) << first;
    EXPECT_GE(fieldAfter(first.substr(digital), "capture-count"), 4410u);
    // The second card runs on its own clock, and the bad command is refused.
    EXPECT_NE(runClient(socket, {"card", "1", "counters"}).find("samples "), std::string::npos);
    int exitCode = 0;
    // Cards count from 0, so with two of them card 2 does not exist. rfind with position 0 tests
    // only the start of the reply.
    EXPECT_EQ(runClient(socket, {"card", "2", "counters"}, &exitCode).rfind("error", 0), 0u);
    EXPECT_EQ(exitCode, 1);
    EXPECT_EQ(runClient(socket, {"advance", "10"}, &exitCode).rfind("error", 0), 0u);
    EXPECT_EQ(runClient(socket, {"bypass-switch", "on"}, &exitCode), "ok\n");
    EXPECT_EQ(exitCode, 0);
    const std::string output = runClient(socket, {"output", "analog", "5"});
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 5) << output;
    EXPECT_EQ(host.finish(), 0);
}
