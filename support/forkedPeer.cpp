// Processes driven by a test over a pair of pipes.
#include "forkedPeer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "loopback.h"

namespace {

// The test's ends of the pipes of every live peer. A new child closes them, so that each
// peer sees the end of its commands when the test closes its own end.
std::set<int>& parentEnds() {
    static std::set<int> ends;
    return ends;
}

// A pipe may take only part of the text, so the rest is written in further rounds. A closed reader
// gives false, as SIGPIPE is ignored.
bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

using steadyClock = std::chrono::steady_clock;

int msLeft(steadyClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steadyClock::now()).count();
    // A deadline already passed gives 0 rather than a negative wait.
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads up to the next line end; false at the end of input. With a deadline, also false
// (and *timedOut set) when no line end arrived in time.
bool readLine(int fd, std::string& pending, std::string& line, const steadyClock::time_point* deadline = nullptr,
              bool* timedOut = nullptr) {
    for (;;) {
        // Buffered bytes are searched before reading: if "a\nb\n" arrives in one chunk, this call
        // returns "a" and the next returns "b" without touching the pipe.
        const size_t end = pending.find('\n');
        if (end != std::string::npos) {
            line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return true;
        }
        // Each wait gets only the time left, so a line arriving in pieces cannot stretch the
        // deadline. A caller that passes a deadline must pass timedOut too.
        if (deadline && !waitReadable(fd, msLeft(*deadline))) {
            *timedOut = true;
            return false;
        }
        char chunk[4096];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pending.append(chunk, static_cast<size_t>(n));
    }
}

// The child's work between commands, as its set-up asked.
std::function<void()> idleWork;
int idlePeriodMs = 0;

[[noreturn]] void runChild(const std::function<forkedPeer::handler()>& setup, int in, int out,
                           const std::string& outputFile) {
    if (!outputFile.empty()) {
        const int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            close(fd);
        }
    }
    const forkedPeer::handler answer = setup();
    fflush(stdout);
    // The parent's constructor waits for this line, so the set-up is complete before the first
    // command is sent.
    writeAll(out, "ready\n");
    std::string pending;
    std::string command;
    for (;;) {
        // A command already in pending no longer makes the pipe readable, so it is looked for
        // first. The end of input does count as readable and leads to the break below.
        if (idleWork && pending.find('\n') == std::string::npos && !waitReadable(in, idlePeriodMs)) {
            idleWork();
            continue;
        }
        if (!readLine(in, pending, command)) break;
        std::string reply = answer(command);
        // A line end inside a reply would read as two replies and put later ones out of step with
        // their commands.
        for (char& c : reply)
            if (c == '\n') c = ' ';
        // Trace output is flushed before the reply, so a test holding the reply can already read
        // it in the file.
        fflush(stdout);
        if (!writeAll(out, reply + "\n")) break;
    }
    fflush(stdout);
    _exit(0);
}

}  // namespace

// Called from a set-up, this changes only that child's copy of the variables.
void forkedPeer::serviceBetweenCommands(std::function<void()> work, int periodMs) {
    idleWork = std::move(work);
    idlePeriodMs = periodMs;
}

forkedPeer::forkedPeer(const std::function<handler()>& setup, const std::string& outputFile) {
    int down[2];
    int up[2];
    // With O_CLOEXEC, a program started by exec does not keep a pipe end open and hide the end of
    // input.
    if (pipe2(down, O_CLOEXEC) != 0) return;
    if (pipe2(up, O_CLOEXEC) != 0) {
        close(down[0]);
        close(down[1]);
        return;
    }
    // A child that died must show as a failed reply, not end the test.
    signal(SIGPIPE, SIG_IGN);
    // Text still buffered at the fork would be copied into the child and printed twice.
    fflush(stdout);
    fflush(stderr);
    pid_ = fork();
    if (pid_ == 0) {
        close(down[1]);
        close(up[0]);
        // These are the other peers' ends. This peer's own are not in the set yet, hence the two
        // closes above.
        for (int fd : parentEnds()) close(fd);
        runChild(setup, down[0], up[1], outputFile);
    }
    // The parent gives up the child's ends, so that the child's death shows as the end of input on
    // fromChild_.
    close(down[0]);
    close(up[1]);
    toChild_ = down[1];
    fromChild_ = up[0];
    running_ = pid_ > 0;
    parentEnds().insert(toChild_);
    parentEnds().insert(fromChild_);
    std::string ready;
    bool timedOut = false;
    if (pid_ < 0 || !readReply(ready, &timedOut)) finish();
}

bool forkedPeer::readReply(std::string& line, bool* timedOut) {
    const steadyClock::time_point deadline = steadyClock::now() + std::chrono::milliseconds(replyDeadlineMs);
    if (readLine(fromChild_, pending_, line, &deadline, timedOut)) return true;
    if (*timedOut && running_) {
        fprintf(stderr, "forkedPeer: no reply from child %d within %d ms; killing it\n", static_cast<int>(pid_),
                replyDeadlineMs);
        // The killed child is reaped later, in finish(), which still finds running_ set.
        kill(pid_, SIGKILL);
    }
    return false;
}

forkedPeer::~forkedPeer() { finish(); }

std::string forkedPeer::ask(const std::string& command) {
    return post(command) ? awaitReply() : "<peer gone>";
}

bool forkedPeer::post(const std::string& command) {
    return toChild_ >= 0 && writeAll(toChild_, command + "\n");
}

// Replies come in the order of the commands, so each post() needs its awaitReply() before the next
// ask(), which would otherwise get the earlier reply.
std::string forkedPeer::awaitReply() {
    std::string reply;
    bool timedOut = false;
    if (fromChild_ < 0) return "<peer gone>";
    if (!readReply(reply, &timedOut)) return timedOut ? "<peer timed out>" : "<peer gone>";
    return reply;
}

bool forkedPeer::replyWaiting() {
    // A closed peer counts as waiting because awaitReply() then returns at once.
    if (pending_.find('\n') != std::string::npos || fromChild_ < 0) return true;
    pollfd p{fromChild_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

int forkedPeer::finish() {
    // Closing the command pipe is what tells the child to end, so it comes before the wait. A
    // second call skips both steps and returns the stored status.
    for (int fd : {toChild_, fromChild_})
        if (fd >= 0) {
            close(fd);
            parentEnds().erase(fd);
        }
    toChild_ = fromChild_ = -1;
    if (running_) {
        status_ = awaitChildEnd(pid_);
        running_ = false;
    }
    return status_;
}

int awaitChildEnd(pid_t pid, int deadlineMs) {
    // waitpid has no time limit, but a process descriptor can be waited on with one.
    const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidFd >= 0) {
        // The descriptor turns readable when the child ends.
        const bool ended = waitReadable(pidFd, deadlineMs);
        close(pidFd);
        if (!ended) {
            fprintf(stderr, "forkedPeer: child %d still running after %d ms; killing it\n", static_cast<int>(pid),
                    deadlineMs);
            kill(pid, SIGKILL);
        }
    }
    int status = -1;
    // This reaps the child whether it ended by itself or was killed; status stays -1 if waitpid
    // fails.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}
