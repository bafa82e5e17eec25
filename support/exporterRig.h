// qmMn as a process in the sandbox, for the tests that start it: a fresh run directory
// under /mnt/run (the program built with the codec doubles, the simulated card's settings,
// a flash image, the console FIFOs, the exciter on loopback) and the program started
// there without the capabilities to set the clock or to reboot.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

extern const std::string runDir;
constexpr int startDeadlineMs = 20000;

// Polls the condition until it holds or the deadline passes.
bool waitFor(const std::function<bool()>& condition, int deadlineMs);
bool fileExists(const std::string& path);
bool contains(const std::string& text, const std::string& part);
// Lines of the sandbox's command log for the command (a stub logs "halt " for "halt").
size_t callsOf(const std::string& command);
// Process ids of the running programs named qmMn.x (the sandbox has its own process ids).
std::vector<pid_t> exporterPids();

// How the started qmMn finds Ctrl-C's, Ctrl-\'s and a hang-up's signals (SIGINT, SIGQUIT,
// SIGHUP).
enum class stopSignals {
    inherited,  // as the test program has them: a script's background job ignores SIGINT
    terminal,   // with their default handling, as a terminal gives its foreground job
};

// One run directory and one qmMn started in it.
class exporterRun {
public:
    // cardLines go into "cardsim.cfg" after the defaults; program is what runs as
    // "qmMn.x" (by default the test build with the codec doubles).
    explicit exporterRun(const std::string& cardLines = "", const std::string& program = "");
    // A second qmMn in the run directory of another, as an operator starts it again beside
    // the running one: the directory is left as it is, and the output goes to
    // "second-out.txt" and "second-err.txt".
    struct besideTag {};
    explicit exporterRun(besideTag);
    // Kills what still runs (a second run only its own process).
    ~exporterRun();
    exporterRun(const exporterRun&) = delete;
    exporterRun& operator=(const exporterRun&) = delete;

    // Starts "./qmMn.x" with the arguments in the run directory; standard output and
    // error go to files there. qmMn keeps a stop signal ignored that it was started with
    // ignored: a test that sends one as an operator would asks for stopSignals::terminal.
    void start(const std::vector<std::string>& args, bool stdinClosed = false,
               stopSignals signals = stopSignals::inherited);
    bool running();
    // The exit status, or -1 when it did not end in time.
    int exitStatus(int deadlineMs = 20000);
    // Standard error goes to this file (in the run directory, or a whole path) instead,
    // from the next start on.
    void errorLogOn(const std::string& path) { errName_ = path; }
    // From the next start on, qmMn starts as after a shell's `ulimit -n count`: the
    // standard streams its only descriptors, and no more than count of them.
    void limitDescriptors(int count) { descriptorLimit_ = count; }
    // True once the main loop has published the version block.
    bool inLoop();
    void signal(int number);
    pid_t pid() const { return pid_; }
    std::string err() const;
    std::string out() const;

private:
    bool ownsDirectory_ = true;
    std::string outName_ = "out.txt";
    std::string errName_ = "err.txt";
    pid_t pid_ = -1;
    int status_ = 0;
    int descriptorLimit_ = 0;  // none
};
