// The real machine actions.
#include "osAbstraction/systemActions.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <time.h>
#include <unistd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include "osAbstraction/arpRequest.h"
#include "osAbstraction/uniqueFd.h"

extern char** environ;

namespace {

std::vector<char*> argumentVector(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

// True once the child has ended and been reaped, within the time given.
bool reapedWithin(pid_t pid, int milliseconds) {
    for (int waited = 0;; waited += 10) {
        const pid_t r = waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (waited >= milliseconds) return false;
        const timespec step{0, 10 * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
}

// The status runCommand reports for what waitpid gave.
int exitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Owns a set of spawn file actions.
class spawnActions {
public:
    spawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~spawnActions() {
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    spawnActions(const spawnActions&) = delete;
    spawnActions& operator=(const spawnActions&) = delete;
    // Records the first failure; later steps are skipped.
    void open(int fd, const char* path, int flags) {
        if (ok_ && error_ == 0) error_ = posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0);
    }
    void dup(int from, int to) {
        if (ok_ && error_ == 0) error_ = posix_spawn_file_actions_adddup2(&actions_, from, to);
    }
    void chdir(const std::string& directory) {
        if (ok_ && error_ == 0) error_ = posix_spawn_file_actions_addchdir_np(&actions_, directory.c_str());
    }
    int error() const { return ok_ ? error_ : ENOMEM; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
    int error_ = 0;
};

// Owns a set of spawn attributes. The child starts with no signal blocked, whatever the
// thread that starts it holds (the exporter holds its stop signals in its first instant).
class spawnAttributes {
public:
    spawnAttributes() {
        error_ = posix_spawnattr_init(&attributes_);
        sigset_t none;
        sigemptyset(&none);
        if (error_ == 0) error_ = posix_spawnattr_setsigmask(&attributes_, &none);
        if (error_ == 0) error_ = posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK);
    }
    ~spawnAttributes() {
        if (error_ == 0) posix_spawnattr_destroy(&attributes_);
    }
    spawnAttributes(const spawnAttributes&) = delete;
    spawnAttributes& operator=(const spawnAttributes&) = delete;
    int error() const { return error_; }
    // The child leads a session of its own.
    int ownSession() {
        return error_ != 0 ? error_ : posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    }
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
    int error_ = 0;
};

// A process's id from the name of its folder under /proc; 0 for any other entry.
pid_t processIdOf(const char* name) {
    if (*name < '1' || *name > '9') return 0;
    char* end = nullptr;
    errno = 0;
    const long id = std::strtol(name, &end, 10);
    return *end == '\0' && errno == 0 && id <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t>(id) : 0;
}

int signalProcess(int process, int signal) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, process, signal, nullptr, 0));
}

// Whether the process a process descriptor holds has ended (it may wait unreaped): the
// descriptor is readable then.
bool hasEnded(int process) {
    pollfd ready{process, POLLIN, 0};
    return poll(&ready, 1, 0) == 1;
}

// Signals the process the descriptor holds when it is a live process of the session: its
// session is read again now that it cannot go to another process.
int signalHeld(int process, pid_t pid, pid_t leader, int signal) {
    if (getsid(pid) != leader || hasEnded(process)) return ESRCH;
    return signalProcess(process, signal) == 0 ? 0 : errno;
}

// A process as /proc shows it: its session, and whether it has ended (a zombie that waits
// to be reaped); a session of -1 for one that has gone. A look that fails for another
// reason (no descriptor left to open its file) has its error: what it could not see may
// still run.
struct processLook {
    int error = 0;
    pid_t session = -1;
    bool ended = true;
};

processLook lookAt(pid_t pid) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const uniqueFd file(open(path, O_RDONLY | O_CLOEXEC));
    char text[512];
    const ssize_t n = file.valid() ? read(file.get(), text, sizeof text - 1) : -1;
    if (n < 0) return {errno == ENOENT || errno == ESRCH ? 0 : errno};
    if (n == 0) return {};
    text[n] = '\0';
    // The fields follow the name's parentheses, the last closing one: a name may hold any.
    const char* fields = std::strrchr(text, ')');
    char state = 0;
    int parent = 0, group = 0, session = 0;
    if (!fields || std::sscanf(fields + 1, " %c %d %d %d", &state, &parent, &group, &session) != 4) return {EIO};
    return {0, static_cast<pid_t>(session), state == 'Z' || state == 'X'};
}

// Signals the process by its id once /proc has shown it a live process of the session.
// Without a descriptor to hold it, only a process that ends, is reaped and gives its id to
// another between the look and the signal could turn the signal aside.
int signalById(pid_t pid, pid_t leader, int signal) {
    const processLook look = lookAt(pid);
    if (look.error != 0) return look.error;
    if (look.session != leader || look.ended) return ESRCH;
    return kill(pid, signal) == 0 ? 0 : errno;
}

// Where the kernel (before 5.3) or a container's profile gives no process descriptors: the
// process is then signalled by its id.
bool noProcessDescriptors(int error) { return error == ENOSYS || error == EPERM; }

}  // namespace

int systemActions::runCommand(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    std::vector<char*> args = argumentVector(argv);
    spawnAttributes attributes;
    pid_t pid = 0;
    if (attributes.error() != 0 || posix_spawnp(&pid, args[0], nullptr, attributes.get(), args.data(), environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return exitCode(status);
}

int systemActions::runCommandWith(const std::vector<std::string>& argv, const commandSetup& setup) {
    if (argv.empty()) return -1;
    // The input is opened here, so that a missing file is this call's failure and not a
    // child that dies before it runs.
    if (!setup.inputFile.empty() && access(setup.inputFile.c_str(), R_OK) != 0) return -1;
    spawnActions actions;
    if (!setup.inputFile.empty()) {
        actions.open(STDIN_FILENO, setup.inputFile.c_str(), O_RDONLY);
    }
    if (setup.discardOutput) {
        actions.open(STDOUT_FILENO, "/dev/null", O_WRONLY);
        actions.dup(STDOUT_FILENO, STDERR_FILENO);
    }
    if (!setup.workingDirectory.empty()) actions.chdir(setup.workingDirectory);
    spawnAttributes attributes;
    if (actions.error() != 0 || attributes.error() != 0) return -1;
    std::vector<char*> args = argumentVector(argv);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], actions.get(), attributes.get(), args.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return exitCode(status);
}

int systemActions::startPipedProcess(const std::vector<std::string>& argv, int handed, session where, int* pid,
                                     int* output) {
    if (argv.empty() || !pid || !output) return EINVAL;
    // A copy above 3 of the handed descriptor: neither the pipe's end nor the handed one
    // can then be replaced in the child before it is copied where it belongs.
    const int handedCopy = handed < 0 ? -1 : fcntl(handed, F_DUPFD_CLOEXEC, 4);
    if (handed >= 0 && handedCopy < 0) return errno;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        const int error = errno;
        if (handedCopy >= 0) close(handedCopy);
        return error;
    }
    spawnActions actions;
    actions.dup(ends[1], STDOUT_FILENO);
    actions.dup(ends[1], STDERR_FILENO);
    if (handedCopy >= 0) actions.dup(handedCopy, 3);
    spawnAttributes attributes;
    int error = actions.error();
    if (error == 0) error = where == session::own ? attributes.ownSession() : attributes.error();
    std::vector<char*> args = argumentVector(argv);
    pid_t child = 0;
    if (error == 0) error = posix_spawnp(&child, args[0], actions.get(), attributes.get(), args.data(), environ);
    close(ends[1]);
    if (handedCopy >= 0) close(handedCopy);
    if (error == 0 && fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) error = errno;
    if (error != 0) {
        close(ends[0]);
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        return error;
    }
    *pid = child;
    *output = ends[0];
    return 0;
}

int systemActions::collectProcess(int pid, int* status) {
    if (pid <= 0 || !status) return EINVAL;
    int raw = 0;
    const pid_t r = waitpid(pid, &raw, WNOHANG);
    if (r == 0) return EAGAIN;
    if (r < 0) return errno;
    *status = exitCode(raw);
    return 0;
}

int systemActions::signalSession(int leader, int signal) {
    if (leader <= 1) return EINVAL;
    const std::unique_ptr<DIR, int (*)(DIR*)> processes(opendir("/proc"), closedir);
    if (!processes) return errno;
    bool reached = false;
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(processes.get());
        if (!entry) {
            if (errno != 0) error = errno;
            break;
        }
        const pid_t pid = processIdOf(entry->d_name);
        if (pid <= 0 || getsid(pid) != leader) continue;
        // The descriptor holds the process, so that the signal cannot reach another that
        // takes its id once it has gone. Where the system gives none (no pidfds before
        // Linux 5.3, a container's profile that refuses them), the process is signalled by
        // its id, so that the session still ends. One that cannot be held for another
        // reason (no descriptor left) is the walk's error: it may run on.
        const uniqueFd process(holdProcess(pid));
        const int holdError = process.valid() ? 0 : errno;
        if (holdError == ESRCH) continue;
        const int result = process.valid()                   ? signalHeld(process.get(), pid, leader, signal)
                           : noProcessDescriptors(holdError) ? signalById(pid, leader, signal)
                                                              : holdError;
        if (result == 0) {
            reached = true;
        } else if (result != ESRCH) {
            error = result;
        }
    }
    if (reached) return 0;
    return error != 0 ? error : ESRCH;
}

int systemActions::holdProcess(int pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int systemActions::startSessionLeader(const std::vector<std::string>& argv, int* pid) {
    if (argv.empty() || !pid) return EINVAL;
    spawnAttributes attributes;
    const int error = attributes.ownSession();
    if (error != 0) return error;
    std::vector<char*> args = argumentVector(argv);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, args[0], nullptr, attributes.get(), args.data(), environ);
    if (spawned == 0) *pid = child;
    return spawned;
}

int systemActions::signalProcess(int pid, int signal) {
    if (pid <= 0) return EINVAL;
    return kill(pid, signal) == 0 ? 0 : errno;
}

int systemActions::sessionEnded(int leader) {
    const int result = signalSession(leader, 0);
    return result == 0 ? EAGAIN : result == ESRCH ? 0 : result;
}

int systemActions::startProcess(const std::vector<std::string>& argv, int* pid) {
    if (argv.empty() || !pid) return EINVAL;
    std::vector<char*> args = argumentVector(argv);
    posix_spawn_file_actions_t actions;
    int error = posix_spawn_file_actions_init(&actions);
    if (error) return error;
    error = posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (!error) error = posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    spawnAttributes attributes;
    if (!error) error = attributes.error();
    pid_t child = 0;
    if (!error) error = posix_spawnp(&child, args[0], &actions, attributes.get(), args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (!error) *pid = child;
    return error;
}

int systemActions::stopProcess(int pid) {
    if (pid <= 0) return EINVAL;
    // The process is our child and stays unreaped until here, so its id cannot have
    // gone to another process.
    if (kill(pid, SIGTERM) != 0) return errno;
    if (reapedWithin(pid, 2000)) return 0;
    if (kill(pid, SIGKILL) != 0) return errno;
    return reapedWithin(pid, 2000) ? 0 : ETIMEDOUT;
}

int systemActions::writeFile(const std::string& path, const std::string& contents) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    size_t written = 0;
    int error = 0;
    while (written < contents.size()) {
        const ssize_t n = write(fd, contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        written += static_cast<size_t>(n);
    }
    if (close(fd) != 0 && error == 0) error = errno;
    return error;
}

int systemActions::addStaticArpEntry(const char* interfaceName, uint32_t address, const uint8_t mac[6]) {
    arpreq r = makeArpRequest(interfaceName, address);
    memcpy(r.arp_ha.sa_data, mac, 6);
    r.arp_flags = ATF_PERM | ATF_COM;
    return arpIoctl(SIOCSARP, &r);
}

int systemActions::deleteArpEntry(const char* interfaceName, uint32_t address) {
    arpreq r = makeArpRequest(interfaceName, address);
    const int error = arpIoctl(SIOCGARP, &r);
    return error ? error : arpIoctl(SIOCDARP, &r);
}

int systemActions::setClock(const timeval& time) { return settimeofday(&time, nullptr) == 0 ? 0 : errno; }

int systemActions::slewClock(const timeval& delta, timeval* outstanding) {
    return adjtime(&delta, outstanding) == 0 ? 0 : errno;
}

int systemActions::changePriority(int increment) {
    errno = 0;
    return nice(increment);
}

int systemActions::useRealTimePolicy(int priority) {
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

namespace {
systemActions realMachine;
std::atomic<systemActions*> replacement{nullptr};
}  // namespace

systemActions& machine() {
    systemActions* r = replacement.load(std::memory_order_acquire);
    return r ? *r : realMachine;
}

void setSystemActions(systemActions* r) { replacement.store(r, std::memory_order_release); }
