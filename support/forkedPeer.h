// A separate process forked from a test and driven by it one command at a time, so that a
// test can stand a real master and real clients side by side, each in its own process.
//
// The child first runs the set-up (which builds its objects and returns the command
// handler), then answers every command line with one reply line. It ends when the test
// closes the command pipe (the destructor, or finish()). Every wait on the child has a
// deadline: a child that does not answer or end in time is killed, so that a test fails
// clearly instead of hanging.
#pragma once

#include <functional>
#include <string>
#include <vector>
#include <sys/types.h>

class forkedPeer {
public:
    using handler = std::function<std::string(const std::string& command)>;

    // The set-up runs in the child only. Output of the child goes to `outputFile` when
    // one is named (so a test can read its trace lines), else to the test's output.
    explicit forkedPeer(const std::function<handler()>& setup, const std::string& outputFile = "");
    ~forkedPeer();
    forkedPeer(const forkedPeer&) = delete;
    forkedPeer& operator=(const forkedPeer&) = delete;

    static constexpr int replyDeadlineMs = 30000;

    // For a set-up, in the child: work done whenever no command has come for periodMs, as a
    // process that services its queues between the test's commands.
    static void serviceBetweenCommands(std::function<void()> work, int periodMs);

    // Sends one command and waits for its reply; "<peer gone>" when the child ended,
    // "<peer timed out>" (and the child killed) when no reply came within the deadline.
    std::string ask(const std::string& command);
    // The two halves of ask, for a command that runs while the test does something else.
    bool post(const std::string& command);
    std::string awaitReply();
    // True when a reply (or the child's end) is there to be read, without waiting.
    bool replyWaiting();
    pid_t pid() const { return pid_; }
    // Ends the child; its wait status (see <sys/wait.h>).
    int finish();

private:
    pid_t pid_ = -1;
    bool running_ = false;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string pending_;  // bytes read past the last reply
    int status_ = -1;

    // Reads the next reply line within the deadline; false when the child ended or, after
    // killing it, when it did not answer in time (*timedOut).
    bool readReply(std::string& line, bool* timedOut);
};

// Waits for a forked child to end and returns its wait status (see <sys/wait.h>); a child
// still running after the deadline is killed first, with a line on standard error.
int awaitChildEnd(pid_t pid, int deadlineMs = forkedPeer::replyDeadlineMs);

// Splits a reply or command at blanks.
std::vector<std::string> words(const std::string& line);
