// Recorders that stand in for the machine and for syslog in tests, installed for the
// life of the object.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "osAbstraction/systemActions.h"
#include "services/errTrcLog.h"

class recordingMachine final : public systemActions {
public:
    recordingMachine();
    ~recordingMachine() override;
    int runCommand(const std::vector<std::string>& argv) override;
    // Recorded as "start <argv...>" with process ids from 1000 up, "stop <pid>" and
    // "write <path> <contents>"; the exit status set for the program ("stop", "write")
    // is the result.
    int startProcess(const std::vector<std::string>& argv, int* pid) override;
    int stopProcess(int pid) override;
    int writeFile(const std::string& path, const std::string& contents) override;
    // Recorded as the arp commands that would do the same: "arp -i eth0 -s 192.0.2.9
    // 02:11:22:33:44:55" and "arp -i eth0 -d 192.0.2.9"; the exit status set for "arp"
    // is the result.
    int addStaticArpEntry(const char* interfaceName, uint32_t address, const uint8_t mac[6]) override;
    int deleteArpEntry(const char* interfaceName, uint32_t address) override;
    // Recorded as "settimeofday <seconds> <microseconds>" and "adjtime <seconds>
    // <microseconds>"; nothing was outstanding.
    int setClock(const timeval& time) override;
    int slewClock(const timeval& delta, timeval* outstanding) override;
    // Recorded as "nice <increment>"; the priority stays as it was (nice value 0).
    int changePriority(int increment) override;
    // Recorded as "realtime <priority>"; the exit status set for "realtime" is the result.
    int useRealTimePolicy(int priority) override;
    // Recorded as the shell would write them: "cd <dir>; <argv...> < <file> > /dev/null",
    // each part only when asked for.
    int runCommandWith(const std::vector<std::string>& argv, const commandSetup& setup) override;
    // Recorded as "start-piped <argv...>"; the process prints nothing and has ended with
    // the exit status set for its program.
    int startPipedProcess(const std::vector<std::string>& argv, int handed, session where, int* pid,
                          int* output) override;
    int collectProcess(int pid, int* status) override;

    std::vector<std::vector<std::string>> commands() const;
    // Command lines joined with blanks, one per command.
    std::vector<std::string> commandLines() const;
    void setExitStatus(const std::string& program, int status);

private:
    mutable std::mutex lock_;
    std::vector<std::vector<std::string>> commands_;
    std::map<std::string, int> exitStatus_;
    int nextPid_ = 1000;
    std::map<int, int> endedWith_;  // piped processes: pid, exit status
};

class recordingSyslog final : public syslogSink {
public:
    struct entry {
        int priority;
        std::string text;
    };
    void open(const char* ident, int options, int facility) override;
    void send(int priority, const char* text) override;
    void close() override;

    std::vector<entry> entries() const;
    // The entries' texts with the reporting source's line (" - line 123:") taken out, so
    // that expectations hold across edits of that source.
    std::vector<std::string> reports() const;
    int opens() const;
    int closes() const;
    int openFacility() const;

private:
    mutable std::mutex lock_;
    std::vector<entry> entries_;
    int opens_ = 0;
    int closes_ = 0;
    int facility_ = -1;
};
