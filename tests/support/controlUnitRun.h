// One start of the built control unit, qmCU.x, in a run directory, as an operator's shell
// starts it: its arguments, standard input from a pipe the test writes, standard output
// and error each in a file of the directory, and its exit status within a deadline.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class controlUnitRun {
public:
    // Runs dir/qmCU.x with the arguments, in dir, with the test's environment but TERM.
    controlUnitRun(const std::string& dir, const std::vector<std::string>& args);
    ~controlUnitRun();
    controlUnitRun(const controlUnitRun&) = delete;
    controlUnitRun& operator=(const controlUnitRun&) = delete;

    // Writes to its standard input.
    void type(const std::string& text);
    // Closes its standard input: what reads it meets the input's end.
    void endInput();
    // Its exit status, 128 + the signal when one ended it; one that has not ended within
    // the deadline is killed then (137).
    int exitStatus(int deadlineMs = 30000);
    // Whether it has ended, without waiting.
    bool ended();
    // Standard output, standard error, and both in that order.
    std::string standardOutput() const;
    std::string standardError() const;
    std::string output() const { return standardOutput() + standardError(); }
    // Waits until the output holds the text; false at the deadline.
    bool waitForOutput(const std::string& part, int deadlineMs = 20000) const;
    pid_t pid() const { return pid_; }

private:
    std::string outPath_;
    std::string errPath_;
    pid_t pid_ = -1;
    int input_ = -1;
    int status_ = -1;
};

// One whole run of dir/qmCU.x to its end: its exit status as exitStatus() gives it and what
// it printed on standard output and error.
struct controlUnitResult {
    int status = -1;
    std::string out;
    std::string err;
    std::string output() const { return out + err; }
};
controlUnitResult runControlUnit(const std::string& dir, const std::vector<std::string>& args,
                                 int deadlineMs = 30000);
// The same in the running exporter's directory, as a second terminal starts it, within a
// deadline that outlasts its own attempts to reach the configuration.
controlUnitResult runControlUnit(const std::vector<std::string>& args);
// What qmCU.x -v prints of a setting there.
std::string viewSetting(const std::string& name);
