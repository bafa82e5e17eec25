// One start of the built control unit in a run directory, its output in files.
#include "controlUnitRun.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "exporterRig.h"
#include "forkedPeer.h"
#include "workingDir.h"

// Spawns the program with a pipe as its input and files as its output, then watches it through its
// process id and those files. The constructor does the whole start; a failed one leaves pid_ at
// -1, and exitStatus then returns -1. Whichever of exitStatus and ended first sees the end stores
// it in status_, and the destructor kills only a process whose end was not seen. runControlUnit
// wraps this for a single complete run.
extern char** environ;

namespace {

// Follows the shell's convention: exit code 3 stays 3, and an end by SIGKILL, signal 9, gives 137.
int statusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1; }

// The '=' must follow the name directly, so removing TERM keeps a variable such as TERMINFO.
std::vector<std::string> environmentWithout(const char* name) {
    std::vector<std::string> env;
    const size_t length = strlen(name);
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, name, length) != 0 || (*e)[length] != '=') env.emplace_back(*e);
    return env;
}

// The pointers lead into the strings themselves, so texts must stay alive and unchanged while they
// are used. The closing null marks the end of the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (std::string& t : texts) p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

controlUnitRun::controlUnitRun(const std::string& dir, const std::vector<std::string>& args) {
    // Counts the starts in this test process, so that a second run in the same directory does not
    // overwrite the first one's files.
    static int starts = 0;
    ++starts;
    outPath_ = dir + "/cuOut" + std::to_string(starts) + ".txt";
    errPath_ = dir + "/cuErr" + std::to_string(starts) + ".txt";
    std::vector<std::string> argv{dir + "/qmCU.x"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = environmentWithout("TERM");
    std::vector<char*> argp = pointers(argv);
    std::vector<char*> envp = pointers(env);

    int input[2];
    // Close-on-exec keeps the pipe out of other programs the test starts; the copies made by dup2
    // for this child do not inherit the flag.
    if (pipe2(input, O_CLOEXEC) != 0) return;
    const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    // Nothing of the test's reaches it: a forked master ends when the test closes its pipe.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(out);
    close(err);
    input_ = input[1];
}

controlUnitRun::~controlUnitRun() {
    if (input_ >= 0) close(input_);
    // Once the end has been collected the system may give the id to another process, so it must
    // not be signalled any more.
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        awaitChildEnd(pid_, 5000);
    }
}

void controlUnitRun::type(const std::string& text) {
    if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        fprintf(stderr, "controlUnitRun: could not type %zu bytes\n", text.size());
    }
}

void controlUnitRun::endInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
}

int controlUnitRun::exitStatus(int deadlineMs) {
    // A child's status can be collected only once, so later calls return the stored value.
    if (status_ < 0 && pid_ > 0) status_ = statusOf(awaitChildEnd(pid_, deadlineMs));
    return status_;
}

bool controlUnitRun::ended() {
    if (status_ >= 0) return true;
    int raw = 0;
    if (pid_ <= 0 || waitpid(pid_, &raw, WNOHANG) != pid_) return false;
    status_ = statusOf(raw);
    return true;
}

std::string controlUnitRun::standardOutput() const { return fileText(outPath_); }
std::string controlUnitRun::standardError() const { return fileText(errPath_); }

bool controlUnitRun::waitForOutput(const std::string& part, int deadlineMs) const {
    return waitFor([&] { return output().find(part) != std::string::npos; }, deadlineMs);
}

controlUnitResult runControlUnit(const std::string& dir, const std::vector<std::string>& args, int deadlineMs) {
    // The input pipe stays open and unwritten during the run, so a command that reads standard
    // input waits until the deadline ends it.
    controlUnitRun run(dir, args);
    controlUnitResult result;
    result.status = run.exitStatus(deadlineMs);
    result.out = run.standardOutput();
    result.err = run.standardError();
    return result;
}

controlUnitResult runControlUnit(const std::vector<std::string>& args) {
    // qmCU makes four attempts of 3 s each to reach the configuration.
    return runControlUnit(runDir, args, 60000);
}

std::string viewSetting(const std::string& name) { return runControlUnit({"-v", name}).out; }
