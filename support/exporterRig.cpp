// The run directory and the start of qmMn for the sandbox tests.
#include "exporterRig.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "forkedPeer.h"
#include "sandbox.h"
#include "workingDir.h"

// Sets up a run directory, starts the program there in a forked child and lets a test watch it
// through files, /proc and waitpid. The constructor has to come before start(), because it puts
// the program, the FIFOs and the configuration in place. inLoop() then waits for version.txt, and
// running() leaves the wait status in status_ for exitStatus() to decode. A besideTag run shares
// the directory, so it neither empties it nor kills the other processes.
const std::string runDir = "/mnt/run";

// The condition is tested before the clock, so it is tried at least once even with a deadline of
// 0.
bool waitFor(const std::function<bool()>& condition, int deadlineMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool fileExists(const std::string& path) {
    struct stat s {};
    return stat(path.c_str(), &s) == 0;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t callsOf(const std::string& command) {
    size_t n = 0;
    // A line matches whole or with one trailing blank: "halt" counts "halt" and "halt ", but not
    // "halt -f".
    for (const std::string& line : stubCalls()) n += line == command || line == command + " ";
    return n;
}

std::vector<pid_t> exporterPids() {
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    if (!proc) return pids;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        // atoi gives 0 for entries such as "self", which are not processes.
        if (pid <= 0) continue;
        const std::string comm = fileText("/proc/" + std::string(entry->d_name) + "/comm");
        const std::string stat = fileText("/proc/" + std::string(entry->d_name) + "/stat");
        // The name in parentheses may itself hold a ')', so the last one is taken. In "12 (qmMn.x)
        // Z" it is at index 10 and the state letter at 12.
        const size_t close = stat.rfind(')');
        const bool zombie = close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
        if (comm == "qmMn.x\n" && !zombie) pids.push_back(pid);
    }
    closedir(proc);
    return pids;
}

exporterRun::exporterRun(const std::string& cardLines, const std::string& program) {
    std::error_code ignored;
    // The contents go but the directory stays. copy_file below throws if a qmMn.x is still there.
    for (const auto& entry : std::filesystem::directory_iterator(runDir)) std::filesystem::remove_all(entry.path(), ignored);
    unlink("/dev/shm/qmMainStatusShare");
    std::filesystem::copy_file(program.empty() ? std::string(QM_TEST_BIN_DIR) + "/qmMn_exporterProgram_helper" : program,
                               runDir + "/qmMn.x");
    mkfifo((runDir + "/stdin").c_str(), 0600);
    mkfifo((runDir + "/stdout").c_str(), 0600);
    std::ofstream(runDir + "/cardsim.cfg") << "cards = 1\nflash.image = flash.bin\ngps.receiver = internal\n"
                                               "interface.board = internal\nrealtime = 1\n"
                                               "analog.source = tone 1000 -20\ndigital.source = tone 400 -20\n"
                                           << cardLines;
    // The exciter on loopback, over UDP.
    std::ofstream(runDir + "/qmPrimeConfig.cfg") << "Excter_Prtcl: 0\nExctr_IP_Addr: 127.0.0.1\nEXCITER_PORT: 9000\n";
}

exporterRun::exporterRun(besideTag) : ownsDirectory_(false), outName_("second-out.txt"), errName_("second-err.txt") {}

exporterRun::~exporterRun() {
    // running() also reaps a child that has ended, so the kill reaches only one that still runs.
    if (pid_ > 0 && running()) {
        kill(pid_, SIGKILL);
        awaitChildEnd(pid_, 5000);
    }
    if (!ownsDirectory_) return;
    for (pid_t other : exporterPids()) kill(other, SIGKILL);
}

void exporterRun::start(const std::vector<std::string>& args, bool stdinClosed, stopSignals signals) {
    if (ownsDirectory_) unlink((runDir + "/version.txt").c_str());  // written again once the loop runs
    // From here on only the child continues. Its failures end in _exit with 120, 121 or 122, which
    // skips the test program's own exit handlers.
    pid_ = fork();
    if (pid_ != 0) return;
    if (chdir(runDir.c_str()) != 0) _exit(120);
    const int out = open(outName_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errName_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (stdinClosed) close(STDIN_FILENO);
    if (descriptorLimit_ > 0) {
        // A lower limit does not close descriptors that are already open, so they are closed
        // first. With a count of 10, only the numbers 0 to 9 can be opened.
        closefrom(3);
        const rlimit limit{static_cast<rlim_t>(descriptorLimit_), static_cast<rlim_t>(descriptorLimit_)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(122);
    }
    // An ignored signal stays ignored across exec, so the default has to be restored before it.
    if (signals == stopSignals::terminal)
        for (int number : {SIGINT, SIGQUIT, SIGHUP}) ::signal(number, SIG_DFL);
    // setpriv replaces itself with the program, so pid_ remains the process id of qmMn.
    std::vector<std::string> all = {"setpriv", "--bounding-set", "-sys_time,-sys_boot", "./qmMn.x"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(121);
}

// waitpid gives 0 while the child runs. The call that finds it ended fills status_, and later
// calls fail and leave that value alone.
bool exporterRun::running() { return pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == 0; }

int exporterRun::exitStatus(int deadlineMs) {
    if (!waitFor([&] { return !running(); }, deadlineMs)) return -1;
    // The process id may be reused once the child is reaped, so the destructor must not signal it.
    pid_ = -1;
    // An exit with 3 gives 3, and an end by SIGKILL (9) gives 128 + 9 = 137.
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

bool exporterRun::inLoop() {
    return waitFor([] { return fileExists(runDir + "/version.txt"); }, startDeadlineMs);
}

void exporterRun::signal(int number) { kill(pid_, number); }

std::string exporterRun::err() const { return fileText(errName_[0] == '/' ? errName_ : runDir + "/" + errName_); }

std::string exporterRun::out() const { return fileText(runDir + "/" + outName_); }
