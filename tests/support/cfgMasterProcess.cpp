// A configuration master in a forked process.
#include "cfgMasterProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "config/cfgQueueLink.h"
#include "config/videvi_config.h"
#include "forkedPeer.h"
#include "recorders.h"
#include "services/ipcMsgNames.h"

namespace {
constexpr int queueLookMs = 5;  // as often as the product's own clients look at theirs
constexpr int answerDeadlineMs = 20000;  // a process that answers at once, on a loaded machine
}  // namespace

cfgMasterProcess::cfgMasterProcess(const std::string& directory) {
    int commands[2];
    int replies[2];
    if (pipe(commands) != 0) return;
    if (pipe(replies) != 0) {
        close(commands[0]);
        close(commands[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(commands[1]);
        close(replies[0]);
        _exit(serve(directory, commands[0], replies[1]));
    }
    close(commands[0]);
    close(replies[1]);
    toMaster_ = commands[1];
    fromMaster_ = replies[0];
    // A client started before the master serves would spend its wait for an answer on the
    // master's start-up, which a loaded machine can stretch past it.
    readLine(30000);
}

cfgMasterProcess::~cfgMasterProcess() {
    if (toMaster_ >= 0) close(toMaster_);
    if (fromMaster_ >= 0) close(fromMaster_);
    if (pid_ > 0) awaitChildEnd(pid_, 5000);
}

void cfgMasterProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    awaitChildEnd(pid_, 5000);
    pid_ = -1;
}

void cfgMasterProcess::send(const std::string& line) {
    if (toMaster_ >= 0) (void)!write(toMaster_, line.data(), line.size());
}

void cfgMasterProcess::set(int32_t id, int32_t value) {
    send("set " + std::to_string(id) + " " + std::to_string(value) + "\n");
}

void cfgMasterProcess::setText(int32_t id, const std::string& value) {
    send("text " + std::to_string(id) + " " + value + "\n");
}

std::string cfgMasterProcess::get(int32_t id) {
    send("get " + std::to_string(id) + "\n");
    return readLine(answerDeadlineMs);
}

std::string cfgMasterProcess::readLine(int deadlineMs) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    while (fromMaster_ >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fromMaster_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        if (read(fromMaster_, &c, 1) != 1) break;
        if (c == '\n') return line;
        line += c;
    }
    return "<no answer>";
}

int cfgMasterProcess::serve(const std::string& directory, int commands, int replies) {
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    traceLevel level{0};
    if (chdir(directory.c_str()) != 0) return 1;
    errTrcSetName(&log, (directory + "/qmMn.x").c_str());
    setCfgLinkOpener(openCfgQueueLink);
    videvi_config cfg;
    cfg.activateItemsAll(&level, &log, generic_cfg::masterMode, "qmMn.x", nullptr, -1);
    (void)!write(replies, "serving\n", 8);
    fcntl(commands, F_SETFL, O_NONBLOCK);
    std::string pending;
    bool holdArmed = false;
    bool holding = false;
    bool keepArmed = false;
    int32_t keepId = 0;
    int32_t keepValue = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (std::chrono::steady_clock::now() < end) {
        char buffer[256];
        const ssize_t n = read(commands, buffer, sizeof buffer);
        if (n == 0) return 0;
        if (n > 0) pending.append(buffer, static_cast<size_t>(n));
        for (size_t at; (at = pending.find('\n')) != std::string::npos; pending.erase(0, at + 1)) {
            const std::string line = pending.substr(0, at);
            const auto w = words(line);
            if (w.size() == 3 && w[0] == "set") cfg.setIntValue(std::stoi(w[1]), std::stoi(w[2]));
            // The text is the rest of the line after the id, blanks and all.
            if (w.size() >= 3 && w[0] == "text")
                cfg.changeValue(std::stoi(w[1]), line.substr(line.find(' ', line.find(w[1])) + 1).c_str());
            if (w.size() == 1 && w[0] == "hold") holdArmed = true;
            if (w.size() == 3 && w[0] == "keep") {
                keepArmed = true;
                keepId = std::stoi(w[1]);
                keepValue = std::stoi(w[2]);
            }
            if (w.size() == 1 && w[0] == "release") holding = false;
            if (w.size() == 1 && w[0] == "pause") {
                holding = true;
                (void)!write(replies, "paused\n", 7);
            }
            if (w.size() == 2 && w[0] == "get") {
                char text[512] = "none";
                cfg.getItemText(std::stoi(w[1]), text, sizeof text);
                const std::string reply = std::string(text) + "\n";
                (void)!write(replies, reply.data(), reply.size());
            }
        }
        const int kind = holding ? 0 : cfg.serviceCfg(0, 0.0f);
        if (kind == IPC_NEW_DATA_VALUE && keepArmed) {
            cfg.setIntValue(keepId, keepValue);
            keepArmed = false;
        }
        if (kind == IPC_NEW_DATA_VALUE && holdArmed) {
            holding = true;
            holdArmed = false;
            (void)!write(replies, "held\n", 5);
        }
        // A queue cannot be polled with the pipe: it is looked at every few milliseconds,
        // and a command wakes the loop at once. A loop woken every millisecond has been seen
        // to keep the scheduler from running other processes for minutes on a loaded machine.
        pollfd waiting{commands, POLLIN, 0};
        poll(&waiting, 1, queueLookMs);
    }
    return 0;
}
