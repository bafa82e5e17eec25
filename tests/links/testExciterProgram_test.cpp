// The test exciter as a program, ended while its receiving thread checks a timing message's
// release against the card model: the model answers that check only once the program has
// printed its final counters, so the check goes on while the program closes down. What the
// check reads outlives it, and the program ends with status 0 (under the address sanitizer
// a read of what had gone would end it with a report).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "forkedPeer.h"
#include "loopback.h"
#include "osAbstraction/uniqueFd.h"
#include "tempDir.h"
#include "testExciter.h"

extern char** environ;

namespace {

// Each step waits for the program or the kernel; a starved machine takes longer, never this.
constexpr auto patience = std::chrono::seconds(60);

// A row of the table holds counts alone, the second first: digits, "k", "M", "." and "-".
bool isRow(const std::string& line) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[first]))) return false;
    for (const char c : line) {
        if (std::isalpha(static_cast<unsigned char>(c)) && c != 'k' && c != 'M') return false;
    }
    return true;
}

// Whether the asker still waits: its end of the connection not closed.
bool stillAsks(int connection) {
    pollfd p{connection, POLLIN, 0};
    if (poll(&p, 1, 0) == 0) return true;
    char byte = 0;
    return recv(connection, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(testExciterProgram, aReleaseCheckUnderWayOutlastsTheProgramsEnd) {
    tempDir dir;
    const std::string socketPath = dir.file("cardsim.sock");
    const uniqueFd model(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(bind(model.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(model.get(), 16), 0);

    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const uniqueFd fromProgram(out[0]);
    const std::string errPath = dir.file("exciter.err");
    const std::string program = std::string(QM_TEST_BIN_DIR) + "/links_testExciter_helper";
    std::vector<std::string> args = {program, "-a", "127.0.0.1", "-p", "0", "-c", socketPath};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    ASSERT_EQ(spawned, 0);
    // A failed assertion leaves through here too: the program goes with the test.
    struct endedOnExit {
        pid_t pid;
        ~endedOnExit() {
            if (pid > 0) awaitChildEnd(pid, 1);
        }
    } ender{pid};

    // The program's lines as they come, and each question the model is asked, held open. The
    // main loop asks once a second and gives up at once, before it prints its row; the
    // receiving thread waits for its answer. So a question still open once a row has been
    // printed after it came is the receiving thread's.
    std::string printed, pending;
    size_t rows = 0;
    struct question {
        uniqueFd connection;
        size_t rowsBefore;
    };
    std::vector<question> asked;
    int checking = -1;  // the receiving thread's question, once known
    uint16_t port = 0;
    const uniqueFd sender(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (printed.find("final counters") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd ready[2] = {{model.get(), POLLIN, 0}, {fromProgram.get(), POLLIN, 0}};
        if (poll(ready, 2, 100) <= 0) continue;
        if (ready[0].revents & POLLIN) {
            uniqueFd connection(accept4(model.get(), nullptr, nullptr, SOCK_CLOEXEC));
            char words[64];
            if (connection.valid() && waitReadable(connection.get(), 20000) &&
                read(connection.get(), words, sizeof words) > 0)
                asked.push_back({std::move(connection), rows});
        }
        if (ready[1].revents & (POLLIN | POLLHUP)) {
            char chunk[4096];
            const ssize_t n = read(fromProgram.get(), chunk, sizeof chunk);
            if (n <= 0) break;
            pending.append(chunk, static_cast<size_t>(n));
            for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
                const std::string line = pending.substr(0, end);
                printed += line + "\n";
                rows += isRow(line);
                const size_t at = line.find("test exciter on UDP 127.0.0.1:");
                if (port != 0 || at == std::string::npos) continue;
                // One timing message: the receiving thread asks the model for its counter.
                port = static_cast<uint16_t>(std::stoi(line.substr(at + 30)));
                std::vector<uint8_t> timing = exciterLinkPacket(std::vector<uint8_t>(20, 0));
                timing[18] = timing[19] = timing[20] = 0;
                timing[21] = exciterTimingMsg;
                timing[17] = 5;  // CL SEQ 5
                const uint16_t crc = exciterCrc16(timing.data(), timing.size() - 2);
                timing[timing.size() - 2] = static_cast<uint8_t>(crc >> 8);
                timing[timing.size() - 1] = static_cast<uint8_t>(crc);
                const sockaddr_in to = loopbackAddress(port);
                ASSERT_EQ(sendto(sender.get(), timing.data(), timing.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                                 sizeof to),
                          static_cast<ssize_t>(timing.size()));
            }
        }
        for (size_t q = 0; checking < 0 && q < asked.size(); ++q) {
            if (asked[q].rowsBefore >= rows || !stillAsks(asked[q].connection.get())) continue;
            checking = static_cast<int>(q);
            kill(pid, SIGTERM);  // the program ends at its next second, the check under way
        }
    }
    ASSERT_GE(checking, 0) << printed;
    ASSERT_NE(printed.find("final counters"), std::string::npos) << printed;
    const std::string answer =
        "digital capture-count 4096 output-count 0 delay 0.0 capture-starts 1 started-at 0 still-for 0\n.\n";
    const int connection = asked[static_cast<size_t>(checking)].connection.get();
    EXPECT_EQ(send(connection, answer.data(), answer.size(), MSG_NOSIGNAL), static_cast<ssize_t>(answer.size()));
    const int status = awaitChildEnd(pid, 60000);
    ender.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << fileText(errPath);
    EXPECT_EQ(fileText(errPath).find("AddressSanitizer"), std::string::npos) << fileText(errPath);
}

}  // namespace
