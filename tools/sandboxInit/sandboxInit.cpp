// The sandbox's first process: makes the sandbox's namespaces, runs its command as the second
// process of a PID namespace of its own, and turns the job's stop signals into one SIGTERM
// for the command, held until the command takes it.
//
//   sandboxInit [-r] command [arguments]
//     -r  the command says when it takes SIGTERM, by closing (or writing to) the descriptor
//         named in QM_SANDBOX_READY_FD; without -r it takes it from its first exec on
//
// Two processes of this program stand in front of the command. The outer one keeps the
// caller's process id and process group, so that what is sent to the job (a SIGTERM, a
// session's hang-up, and the terminal's Ctrl-C and Ctrl-\ where the terminal is not handed
// on, below) reaches it, and nothing of the sandbox, whose init has a process group of its
// own. It hands each on as SIGTERM to the init, which passes the first on to the command once
// the command takes it, reaps what the namespace's orphans leave, and ends with the command's
// status; the kernel then ends whatever is left there.
// Both hold the signals blocked from the start of main on and read them from a descriptor, so
// that none comes between a check and a wait, and the init, whose unhandled signals the kernel
// would drop, never meets one unblocked.
//
// A job that holds its terminal (its standard input, in the terminal's foreground) hands it to
// the command, which leads a process group of its own there, as a shell's foreground job does:
// the terminal's keys reach the command alone, as themselves, one signal a key, and a shell
// run in the sandbox keeps job control. Neither half is in that group, so none is passed on
// a second time. The outer half takes the terminal back at the end.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const int stopSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "sandboxInit: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// A status as a shell reports it: the exit code, or 128 and the signal that ended it.
int shellStatus(int status) { return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status); }

// What the job was started with stays as it was: a stop signal it ignores (a background job's
// Ctrl-C, nohup's hang-up) is left ignored, and the others are read from a descriptor. The
// outer process's SIGTERM to the init is read there whatever the job ignores.
struct signalHold {
    sigset_t original{};
    sigset_t stops{};
    int descriptor = -1;

    signalHold() {
        sigset_t held;
        sigemptyset(&stops);
        for (int signal : stopSignals) {
            struct sigaction current {};
            if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&stops, signal);
        }
        held = stops;
        sigaddset(&held, SIGTERM);
        sigaddset(&held, SIGCHLD);
        if (sigprocmask(SIG_BLOCK, &held, &original) != 0) fail("sigprocmask");
        descriptor = signalfd(-1, &held, SFD_CLOEXEC);
        if (descriptor < 0) fail("signalfd");
    }

    // The next signal, waited for.
    int next() const {
        signalfd_siginfo info{};
        while (read(descriptor, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
            if (errno != EINTR) fail("read of the signals");
        return static_cast<int>(info.ssi_signo);
    }
    bool isStop(int signal) const { return sigismember(&stops, signal) == 1; }
};

// Makes the caller's process group the terminal's foreground; false, errno set, where it cannot.
bool takeTerminal() {
    // From a background process group the kernel would stop us with SIGTTOU.
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &before);
    const bool taken = tcsetpgrp(STDIN_FILENO, getpgrp()) == 0;
    const int error = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return taken;
}

// The command, started in the namespace by its init; with announced, it inherits the
// descriptor it closes once it takes SIGTERM; with terminal, it takes the job's terminal.
pid_t startCommand(char** command, const signalHold& signals, int readyWriter, bool announced, bool terminal) {
    const pid_t pid = fork();
    if (pid < 0) fail("fork of the command");
    if (pid > 0) return pid;
    if (terminal && (setpgid(0, 0) != 0 || !takeTerminal()))
        std::fprintf(stderr, "sandboxInit: the terminal: %s\n", std::strerror(errno));
    if (announced) {
        const int kept = fcntl(readyWriter, F_DUPFD, 3);
        if (kept < 0 || setenv("QM_SANDBOX_READY_FD", std::to_string(kept).c_str(), 1) != 0) fail("ready descriptor");
    }
    sigprocmask(SIG_SETMASK, &signals.original, nullptr);
    execvp(command[0], command);
    std::fprintf(stderr, "sandboxInit: %s: %s\n", command[0], std::strerror(errno));
    _exit(127);
}

// The namespace's init: passes the first stop on once the command takes it, and reaps.
[[noreturn]] void runInit(char** command, const signalHold& signals, bool announced, bool terminal) {
    // A job killed outright takes its sandbox with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setpgid(0, 0);
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) fail("pipe");
    const pid_t child = startCommand(command, signals, ready[1], announced, terminal);
    close(ready[1]);
    bool stopWanted = false, takesStop = false, stopSent = false;
    pollfd watched[2] = {{signals.descriptor, POLLIN, 0}, {ready[0], POLLIN, 0}};
    for (;;) {
        if (stopWanted && takesStop && !stopSent) stopSent = kill(child, SIGTERM) == 0 || errno == ESRCH;
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            fail("poll");
        }
        if (watched[1].revents != 0) {
            char byte;
            if (read(ready[0], &byte, 1) >= 0 || errno != EINTR) {
                takesStop = true;
                close(ready[0]);
                watched[1].fd = -1;
            }
        }
        if (watched[0].revents == 0) continue;
        const int signal = signals.next();
        if (signal == SIGTERM || signals.isStop(signal)) stopWanted = true;
        if (signal != SIGCHLD) continue;
        int status = 0;
        for (pid_t ended; (ended = waitpid(-1, &status, WNOHANG)) > 0;)
            if (ended == child) std::exit(shellStatus(status));
    }
}

// Whether the job holds a terminal on its standard input, to hand to the command: a job in
// the terminal's background (started with "&") leaves it where it is.
bool holdsTerminal() { return isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp(); }

}  // namespace

int main(int argc, char** argv) {
    // A caller that ignores SIGCHLD (a script's "$SIG{CHLD} = 'IGNORE'") would have the kernel
    // reap the init and the command unseen, and no wait would ever report them.
    if (signal(SIGCHLD, SIG_DFL) == SIG_ERR) fail("SIGCHLD");
    const signalHold signals;
    int first = 1;
    const bool announced = argc > 1 && std::strcmp(argv[1], "-r") == 0;
    if (announced) ++first;
    if (first >= argc) {
        std::fprintf(stderr, "usage: sandboxInit [-r] command [arguments]\n");
        return 2;
    }
    if (unshare(CLONE_NEWNS | CLONE_NEWIPC | CLONE_NEWNET | CLONE_NEWPID | CLONE_NEWUTS) != 0) fail("unshare");
    // The sandbox's mounts stay its own.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("mount --make-rprivate /");
    const bool terminal = holdsTerminal();
    const pid_t init = fork();
    if (init < 0) fail("fork of the init");
    if (init == 0) runInit(argv + first, signals, announced, terminal);
    for (;;) {
        const int signal = signals.next();
        if (signals.isStop(signal)) kill(init, SIGTERM);
        int status = 0;
        if (signal == SIGCHLD && waitpid(init, &status, WNOHANG) == init) {
            // A terminal that has hung up meanwhile has nothing to take back.
            if (terminal) takeTerminal();
            // Without exit's handlers: one that needs a process of its own (a sanitizer's leak
            // check) could not have one, for this process's children are made in the
            // namespace that has just ended. Nothing of this process waits in a buffer.
            _exit(shellStatus(status));
        }
    }
}
