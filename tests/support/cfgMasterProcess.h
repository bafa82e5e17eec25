// The exporter's configuration as master "qmMn.x" in a directory, forked as a process of
// its own that serves on its own until the object ends (the constructor returns once it
// serves); the test can change an item there and read one back.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

class cfgMasterProcess {
public:
    explicit cfgMasterProcess(const std::string& directory);
    ~cfgMasterProcess();
    cfgMasterProcess(const cfgMasterProcess&) = delete;
    cfgMasterProcess& operator=(const cfgMasterProcess&) = delete;

    void set(int32_t id, int32_t value);
    // An item of any type from its text (one line; its blanks are kept).
    void setText(int32_t id, const std::string& value);
    // The item's value as text, or "<no answer>" when the master did not answer in 20 s.
    std::string get(int32_t id);
    // The master stops serving its clients once it has applied the next change request
    // that reaches it, until release: a client's later messages wait on the queue.
    // heldAfterChange says whether it holds, within the deadline.
    void holdAfterNextChange() { send("hold\n"); }
    bool heldAfterChange(int deadlineMs) { return readLine(deadlineMs) == "held"; }
    // The master stops serving its clients at once, until release; paused says whether it
    // stopped within the deadline.
    bool paused(int deadlineMs) {
        send("pause\n");
        return readLine(deadlineMs) == "paused";
    }
    void release() { send("release\n"); }
    // The master's reaction to the next change request that reaches it, at the end of the
    // pass that applied it: item id goes back to value, as the exporter puts back a
    // channel table its core cannot serve.
    void keepAfterNextChange(int32_t id, int32_t value) {
        send("keep " + std::to_string(id) + " " + std::to_string(value) + "\n");
    }
    // Ends the master with SIGKILL, as the maintenance tool ends the exporter: its clients
    // hear nothing of it, and what it left on the queues stays there.
    void kill();

private:
    static int serve(const std::string& directory, int commands, int replies);
    void send(const std::string& line);
    // The master's next reply line, or "<no answer>" after the deadline.
    std::string readLine(int deadlineMs);

    pid_t pid_ = -1;
    int toMaster_ = -1;
    int fromMaster_ = -1;
};
