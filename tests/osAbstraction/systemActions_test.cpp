// The real machine actions that touch nothing outside the test: processes started and
// stopped by their own id, and files replaced in place.
#include "osAbstraction/systemActions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "heldProcess.h"
#include "tempDir.h"

namespace {

// Waits for the descriptor to become readable, or briefly when there is none.
void pollOnce(int fd) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, fd < 0 ? 0 : 1, 50);
}

// What the piped command prints, to the end of its output.
std::string printedBy(int fd) {
    std::string printed;
    char chunk[64];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            printed.append(chunk, static_cast<size_t>(n));
        } else if (n == 0 || errno != EAGAIN) {
            return printed;
        } else {
            pollOnce(fd);
        }
    }
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(systemActions, aStartedProcessIsStoppedAndReapedByItsId) {
    systemActions real;
    int pid = 0;
    ASSERT_EQ(real.startProcess({"sleep", "30"}, &pid), 0);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(kill(pid, 0), 0) << "running";
    EXPECT_EQ(real.stopProcess(pid), 0);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "already reaped";
    EXPECT_EQ(errno, ECHILD);

    // One that ended on its own is reaped just the same.
    ASSERT_EQ(real.startProcess({"true"}, &pid), 0);
    EXPECT_EQ(real.stopProcess(pid), 0);

    int none = 0;
    EXPECT_EQ(real.startProcess({"no-such-program-here"}, &none), ENOENT);
    EXPECT_EQ(none, 0);
    EXPECT_EQ(real.startProcess({}, &none), EINVAL);
    EXPECT_EQ(real.stopProcess(0), EINVAL);
}

// What the command prints on either stream reaches the reader, in the order printed; a
// handed descriptor is the command's descriptor 3, and none is there without one.
TEST(systemActions, aPipedProcessHandsOverItsOutputAndItsErrors) {
    systemActions real;
    int handedEnds[2];
    ASSERT_EQ(pipe2(handedEnds, O_CLOEXEC), 0);
    ASSERT_EQ(write(handedEnds[1], "handed\n", 7), 7);
    close(handedEnds[1]);
    const struct {
        int handed;
        const char* printed;
    } cases[] = {{-1, "progress\nfailure\n"}, {handedEnds[0], "progress\nfailure\nhanded\n"}};
    for (const auto& c : cases) {
        int pid = 0;
        int fd = -1;
        ASSERT_EQ(real.startPipedProcess(
                      {"sh", "-c", "echo progress; echo failure >&2; { cat <&3; } 2>/dev/null; exit 3"}, c.handed,
                      systemActions::session::shared, &pid, &fd),
                  0);
        EXPECT_EQ(printedBy(fd), c.printed);
        close(fd);
        int status = -1;
        while (real.collectProcess(pid, &status) == EAGAIN) pollOnce(-1);
        EXPECT_EQ(status, 3);
    }
    close(handedEnds[0]);
}

// A piped command in a session of its own leads it, away from this process's terminal;
// one that shares this process's session stays in it.
TEST(systemActions, aPipedProcessLeadsASessionOfItsOwnWhenAsked) {
    systemActions real;
    for (const systemActions::session where : {systemActions::session::own, systemActions::session::shared}) {
        int pid = 0;
        int fd = -1;
        ASSERT_EQ(real.startPipedProcess({"sh", "-c", "cut -d' ' -f6 /proc/$$/stat"}, -1, where, &pid, &fd), 0);
        const int sessionId = std::atoi(printedBy(fd).c_str());
        close(fd);
        EXPECT_EQ(sessionId, where == systemActions::session::own ? pid : getsid(0));
        int status = -1;
        while (real.collectProcess(pid, &status) == EAGAIN) pollOnce(-1);
        EXPECT_EQ(status, 0);
    }
}

// A command starts with no signal blocked, whatever the thread that starts it holds (the
// exporter holds its stop signals from its first instant until its handlers are in place).
TEST(systemActions, aCommandStartsWithNoSignalBlocked) {
    sigset_t held, before;
    sigemptyset(&held);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGINT);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &held, &before), 0);
    systemActions real;
    const std::vector<std::string> noneBlocked = {"grep", "-Eq", "^SigBlk:[[:space:]]*0+$", "/proc/self/status"};
    EXPECT_EQ(real.runCommand(noneBlocked), 0);
    EXPECT_EQ(real.runCommandWith(noneBlocked, {}), 0);
    for (const systemActions::session where : {systemActions::session::own, systemActions::session::shared}) {
        int pid = 0;
        int fd = -1;
        ASSERT_EQ(real.startPipedProcess(noneBlocked, -1, where, &pid, &fd), 0);
        printedBy(fd);
        close(fd);
        int status = -1;
        while (real.collectProcess(pid, &status) == EAGAIN) pollOnce(-1);
        EXPECT_EQ(status, 0);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// The machine of a kernel before 5.3, or of a container whose profile refuses pidfds:
// every pidfd_open fails with the error.
class machineWithoutPidfds final : public systemActions {
public:
    explicit machineWithoutPidfds(int error) : error_(error) {}
    int refusals = 0;

protected:
    int holdProcess(int) override {
        ++refusals;
        errno = error_;
        return -1;
    }

private:
    int error_;
};

// A signal to a session reaches every process of it, one that leads a process group of
// its own (as timeout does) among them, and the session has ended only once none of them
// runs; its leader, left unreaped meanwhile, is collected afterwards. A process that made
// a session of its own (as a service started as a daemon does) is no longer the session's:
// it is neither signalled nor waited for. So it is too where there are no pidfds: each
// process is then signalled by its id once it is seen live in the session, and a walk that
// finds none of it live is the end.
TEST(systemActions, aSessionIsSignalledWholeAndHasEndedWhenNothingOfItRuns) {
    systemActions real;
    machineWithoutPidfds withoutSyscall(ENOSYS);
    machineWithoutPidfds refused(EPERM);
    const struct {
        const char* what;
        systemActions& machine;
        const machineWithoutPidfds* withoutPidfds;
    } machines[] = {{"with pidfds", real, nullptr},
                    {"no pidfd_open in the kernel", withoutSyscall, &withoutSyscall},
                    {"pidfd_open refused by the container", refused, &refused}};
    for (const auto& m : machines) {
        SCOPED_TRACE(m.what);
        int pid = 0;
        int fd = -1;
        ASSERT_EQ(m.machine.startPipedProcess({"sh", "-c",
                                               "setsid sh -c 'echo left $$; exec sleep 100 >/dev/null 2>&1' & "
                                               "timeout 100 sh -c 'echo grouped $PPID $$; exec sleep 100'; exit 3"},
                                              -1, systemActions::session::own, &pid, &fd),
                  0);
        // timeout, the sleep it waits on and the one that left, each held by a descriptor
        // that turns readable when its process ends.
        std::string printed;
        const auto idsAfter = [&](const std::string& word) {
            const size_t at = printed.find(word + " ");
            if (at == std::string::npos || printed.find('\n', at) == std::string::npos) return std::string();
            return printed.substr(at + word.size() + 1, printed.find('\n', at) - at - word.size() - 1);
        };
        while (idsAfter("left").empty() || idsAfter("grouped").empty()) {
            char chunk[64];
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n > 0) printed.append(chunk, static_cast<size_t>(n));
            else ASSERT_TRUE(n < 0 && errno == EAGAIN) << printed;
            pollOnce(fd);
        }
        pid_t timeoutPid = 0;
        pid_t sleepPid = 0;
        std::istringstream(idsAfter("grouped")) >> timeoutPid >> sleepPid;
        const pid_t leftPid = std::atoi(idsAfter("left").c_str());
        ASSERT_EQ(getpgid(timeoutPid), timeoutPid) << "timeout leads a process group of its own";
        const heldProcess timeoutProcess(timeoutPid);
        const heldProcess sleepProcess(sleepPid);
        const heldProcess leftProcess(leftPid);
        ASSERT_TRUE(timeoutProcess.valid() && sleepProcess.valid() && leftProcess.valid());

        EXPECT_EQ(m.machine.sessionEnded(pid), EAGAIN);
        ASSERT_EQ(m.machine.signalSession(pid, SIGTERM), 0);
        int result = EAGAIN;
        for (int pass = 0; pass < 400 && (result = m.machine.sessionEnded(pid)) == EAGAIN; ++pass) pollOnce(-1);
        EXPECT_EQ(result, 0) << "the session still runs 20 s after SIGTERM";
        EXPECT_TRUE(timeoutProcess.ended()) << "timeout";
        EXPECT_TRUE(sleepProcess.ended()) << "the sleep it waits on";
        EXPECT_FALSE(leftProcess.ended()) << "the one that left the session";
        EXPECT_EQ(m.machine.signalSession(pid, SIGTERM), ESRCH);
        int status = -1;
        ASSERT_EQ(m.machine.collectProcess(pid, &status), 0) << "still there to be collected";
        EXPECT_EQ(status, 128 + SIGTERM);
        close(fd);
        EXPECT_EQ(leftProcess.signal(SIGKILL), 0);
        EXPECT_EQ(m.machine.signalSession(1, SIGTERM), EINVAL);
        EXPECT_EQ(m.machine.signalSession(0, SIGTERM), EINVAL);
        if (m.withoutPidfds) {
            EXPECT_GT(m.withoutPidfds->refusals, 0) << "every process was signalled by its id";
        }
    }
}

// This process's descriptor table used up for its life but for the number left free: the
// soft limit lowered to just above the highest descriptor open, every slot below it filled.
class descriptorsUsedUp {
public:
    explicit descriptorsUsedUp(int leftFree) {
        getrlimit(RLIMIT_NOFILE, &before_);
        int highest = 0;
        for (int fd = 0; fd < 4096; ++fd)
            if (fcntl(fd, F_GETFD) >= 0) highest = fd;
        rlimit lowered = before_;
        lowered.rlim_cur = static_cast<rlim_t>(highest) + 1 + static_cast<rlim_t>(leftFree) + 1;
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = dup(0)) >= 0;) filled_.push_back(fd);
        for (int i = 0; i < leftFree && !filled_.empty(); ++i) {
            close(filled_.back());
            filled_.pop_back();
        }
    }
    ~descriptorsUsedUp() {
        for (const int fd : filled_) close(fd);
        setrlimit(RLIMIT_NOFILE, &before_);
    }
    descriptorsUsedUp(const descriptorsUsedUp&) = delete;
    descriptorsUsedUp& operator=(const descriptorsUsedUp&) = delete;

private:
    rlimit before_{};
    std::vector<int> filled_;
};

// With no descriptor left to look at a session's processes (none at all, or only the one
// the walk of /proc takes itself), a running session is never said to have ended, nor its
// signal to have found nothing: the walk says its error. Once descriptors are there again
// the same session is seen running, and ended once it has.
TEST(systemActions, aSessionWalkWithoutDescriptorsNeverSaysItEnded) {
    systemActions real;
    machineWithoutPidfds withoutSyscall(ENOSYS);
    const struct {
        const char* what;
        systemActions& machine;
    } machines[] = {{"with pidfds", real}, {"signalled by ids", withoutSyscall}};
    for (const auto& m : machines) {
        SCOPED_TRACE(m.what);
        int pid = 0;
        int output = -1;
        ASSERT_EQ(m.machine.startPipedProcess({"sleep", "100"}, -1, systemActions::session::own, &pid, &output), 0);
        close(output);
        for (const int leftFree : {0, 1}) {
            SCOPED_TRACE(std::to_string(leftFree) + " descriptors left");
            int ended = 0;
            int signalled = 0;
            {
                const descriptorsUsedUp full(leftFree);
                ended = m.machine.sessionEnded(pid);
                signalled = m.machine.signalSession(pid, 0);
            }
            EXPECT_EQ(ended, EMFILE) << "never 0: the session runs";
            EXPECT_EQ(signalled, EMFILE) << "never ESRCH: the session runs";
        }
        EXPECT_EQ(m.machine.sessionEnded(pid), EAGAIN);
        ASSERT_EQ(m.machine.signalSession(pid, SIGKILL), 0);
        int result = EAGAIN;
        for (int pass = 0; pass < 400 && (result = m.machine.sessionEnded(pid)) == EAGAIN; ++pass) pollOnce(-1);
        EXPECT_EQ(result, 0);
        int status = -1;
        EXPECT_EQ(m.machine.collectProcess(pid, &status), 0);
        EXPECT_EQ(status, 128 + SIGKILL);
    }
}

// A session leader started by itself keeps this process's output, and leads a session of
// its own.
TEST(systemActions, aSessionLeaderKeepsThisProcesssOutput) {
    systemActions real;
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const int savedOutput = dup(STDOUT_FILENO);
    ASSERT_EQ(dup2(ends[1], STDOUT_FILENO), STDOUT_FILENO);
    int pid = 0;
    const int started = real.startSessionLeader({"sh", "-c", "cut -d' ' -f6 /proc/$$/stat"}, &pid);
    dup2(savedOutput, STDOUT_FILENO);
    close(savedOutput);
    close(ends[1]);
    ASSERT_EQ(started, 0);
    EXPECT_EQ(std::atoi(printedBy(ends[0]).c_str()), pid);
    close(ends[0]);
    int status = -1;
    while (real.collectProcess(pid, &status) == EAGAIN) pollOnce(-1);
    EXPECT_EQ(status, 0);
    int none = 0;
    EXPECT_EQ(real.startSessionLeader({"no-such-program-here"}, &none), ENOENT);
}

TEST(systemActions, aFileIsReplacedInPlace) {
    systemActions real;
    tempDir dir;
    const std::string path = dir.path() + "/resolv.conf";
    ASSERT_EQ(real.writeFile(path, "nameserver 10.10.10.254\nsearch example\n"), 0);
    struct stat before{};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    ASSERT_EQ(real.writeFile(path, "\n"), 0);
    struct stat after{};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(fileText(path), "\n");
    EXPECT_EQ(before.st_ino, after.st_ino) << "the same file, so a mount over it stays";
    EXPECT_EQ(real.writeFile(dir.path() + "/missing/file", "x"), ENOENT);
}

}  // namespace
