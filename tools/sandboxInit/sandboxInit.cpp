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
// The command leads a process group of its own. A job that holds its terminal (its standard
// input, in the terminal's foreground) hands it to that group, as a shell gives its foreground
// job the terminal: the terminal's keys reach the command alone, as themselves, one signal a
// key, and a shell run in the sandbox keeps job control. Neither half is in that group, so
// none is passed on a second time. The outer half takes the terminal back at the end.
//
// The job and the command are suspended together, as sudo does it for the command it runs: a
// command suspended (Ctrl-Z, a read of the terminal from the background, a SIGSTOP) suspends
// the job, so that the job's shell gets its prompt back, and a Ctrl-Z that reaches the job
// itself (the terminal not handed on) suspends the command, through the init. Once the job is
// continued (fg, bg, a kill that continues it) the command is continued, with the terminal
// where the job then has it. The init tells the outer half of the command's suspension, and
// the outer half answers once the job goes on, over a socket pair of their own.
//
// What each half decides upon an event is sandboxInitStates.h's; this file carries it out.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sandboxInitStates.h"

namespace {

const int stopSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "sandboxInit: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// A status as a shell reports it: the exit code, or 128 and the signal that ended it.
int shellStatus(int status) { return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status); }

// Whether the caller left the signal ignored.
bool ignored(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// What the job was started with stays as it was: a stop signal it ignores (a background job's
// Ctrl-C, nohup's hang-up), or a Ctrl-Z it ignores, is left ignored, and the others are read
// from a descriptor. The outer process's SIGTERM and SIGTSTP to the init are read there
// whatever the job ignores.
struct signalHold {
    // The command's mask: the job's, but for the stop signals, which this init takes on the
    // command's behalf; a job that held one blocked until the init could take it (the run
    // does, from its first instant) hands no such block on.
    sigset_t commandMask{};
    sigset_t stops{};
    bool suspends = false;
    int descriptor = -1;

    signalHold() {
        sigset_t held;
        sigemptyset(&stops);
        for (int signal : stopSignals)
            if (!ignored(signal)) sigaddset(&stops, signal);
        suspends = !ignored(SIGTSTP);
        held = stops;
        sigaddset(&held, SIGTERM);
        sigaddset(&held, SIGTSTP);
        sigaddset(&held, SIGCHLD);
        if (sigprocmask(SIG_BLOCK, &held, &commandMask) != 0) fail("sigprocmask");
        for (int signal : stopSignals) sigdelset(&commandMask, signal);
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
    bool isSuspension(int signal) const { return signal == SIGTSTP && suspends; }
};

// The outer half's answer once the job goes on after the command's suspension: whether the
// job then holds its terminal.
constexpr char jobInForeground = 'f', jobInBackground = 'b';

// Makes the process group the terminal's foreground; false, errno set, where it cannot.
bool giveTerminal(pid_t group) {
    // From a background process group the kernel would stop us with SIGTTOU.
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &before);
    const bool taken = tcsetpgrp(STDIN_FILENO, group) == 0;
    const int error = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return taken;
}

// Whether the job holds a terminal on its standard input, to hand to the command: a job in
// the terminal's background (started with "&", or continued with "bg") leaves it where it is.
bool holdsTerminal() { return isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// The command, started in the namespace by its init at the head of a process group of its own;
// with announced, it inherits the descriptor it closes once it takes SIGTERM; with terminal,
// it takes the job's terminal.
pid_t startCommand(char** command, const signalHold& signals, int readyWriter, bool announced, bool terminal) {
    const pid_t pid = fork();
    if (pid < 0) fail("fork of the command");
    if (pid > 0) {
        // Made on both sides, so that the group is there for the init's signals from here on.
        setpgid(pid, pid);
        return pid;
    }
    if (setpgid(0, 0) != 0) fail("setpgid of the command");
    if (terminal && !giveTerminal(getpgrp()))
        std::fprintf(stderr, "sandboxInit: the terminal: %s\n", std::strerror(errno));
    if (announced) {
        const int kept = fcntl(readyWriter, F_DUPFD, 3);
        if (kept < 0 || setenv("QM_SANDBOX_READY_FD", std::to_string(kept).c_str(), 1) != 0) fail("ready descriptor");
    }
    sigprocmask(SIG_SETMASK, &signals.commandMask, nullptr);
    execvp(command[0], command);
    std::fprintf(stderr, "sandboxInit: %s: %s\n", command[0], std::strerror(errno));
    _exit(127);
}

// The command's process group, suspended or continued whole, as the terminal's keys do it.
void signalCommand(pid_t command, int signal) { kill(-command, signal); }

// Does what the init decided; waitStatus is the command's, as waitpid gave it, for the actions
// that follow a change of it (tellSuspension, end).
void carryOut(initAction action, pid_t command, int outerChannel, int waitStatus = 0) {
    switch (action) {
    case initAction::none: return;
    case initAction::sendStop:
        kill(command, SIGTERM);
        signalCommand(command, SIGCONT);
        return;
    case initAction::suspendCommand: signalCommand(command, SIGTSTP); return;
    case initAction::tellSuspension: {
        const char suspension = static_cast<char>(WSTOPSIG(waitStatus));
        send(outerChannel, &suspension, 1, MSG_NOSIGNAL);
        return;
    }
    case initAction::continueWithTerminal: giveTerminal(command); [[fallthrough]];
    case initAction::continueCommand: signalCommand(command, SIGCONT); return;
    case initAction::end: std::exit(shellStatus(waitStatus));
    }
}

// The namespace's init: passes the first stop on once the command takes it, suspends the
// command for the outer half, tells the outer half when the command is suspended and continues
// it once the job goes on, and reaps.
[[noreturn]] void runInit(char** command, const signalHold& signals, int outerChannel, bool announced, bool terminal) {
    // A job killed outright takes its sandbox with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setpgid(0, 0);
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) fail("pipe");
    const pid_t child = startCommand(command, signals, ready[1], announced, terminal);
    close(ready[1]);
    initStates states;
    pollfd watched[3] = {{signals.descriptor, POLLIN, 0}, {ready[0], POLLIN, 0}, {outerChannel, POLLIN, 0}};
    for (;;) {
        if (poll(watched, 3, -1) < 0) {
            if (errno == EINTR) continue;
            fail("poll");
        }
        if (watched[1].revents != 0) {
            char byte;
            if (read(ready[0], &byte, 1) >= 0 || errno != EINTR) {
                close(ready[0]);
                watched[1].fd = -1;
                carryOut(states.commandTakesStop(), child, outerChannel);
            }
        }
        if (watched[2].revents != 0) {
            char answer;
            const ssize_t got = recv(outerChannel, &answer, 1, 0);
            if (got == 1) {
                carryOut(states.jobWentOn(answer == jobInForeground), child, outerChannel);
            } else if (got == 0 || errno != EINTR) {
                // The outer half has ended, and the kernel ends this process with it.
                watched[2].fd = -1;
            }
        }
        if (watched[0].revents == 0) continue;
        const int signal = signals.next();
        if (signal == SIGTERM || signals.isStop(signal)) carryOut(states.stopCame(), child, outerChannel);
        if (signal == SIGTSTP) carryOut(states.jobSuspended(), child, outerChannel);
        if (signal != SIGCHLD) continue;
        int status = 0;
        for (pid_t ended; (ended = waitpid(-1, &status, WNOHANG | WUNTRACED)) > 0;) {
            if (ended != child) continue;
            carryOut(WIFSTOPPED(status) ? states.commandSuspended() : states.commandEnded(), child, outerChannel,
                     status);
        }
    }
}

// Suspends the job by the signal that suspended the command. A SIGSTOP was sent to one process;
// the terminal's (Ctrl-Z, a read or a write from the background) come to a whole process group,
// as they would to the job's own. The job's SIGTSTP, held for the init, is let through for it.
// Returns once the job is continued, or at once where it cannot be suspended (its process group
// orphaned, the signal ignored).
void suspendTheJob(int suspension) {
    if (suspension == SIGSTOP) {
        raise(SIGSTOP);
        return;
    }
    sigset_t signal, before;
    sigemptyset(&signal);
    sigaddset(&signal, suspension);
    sigprocmask(SIG_UNBLOCK, &signal, &before);
    kill(0, suspension);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Tells the init that the job goes on, and whether it holds its terminal.
void answerTheInit(int initChannel) {
    const char answer = holdsTerminal() ? jobInForeground : jobInBackground;
    send(initChannel, &answer, 1, MSG_NOSIGNAL);
}

// Takes the terminal back where the command's process group held it and has ended with the
// sandbox; one that the job's shell holds meanwhile (the job went on in the background) stays.
void takeBackTheTerminal() {
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    if (foreground > 0 && foreground != getpgrp() && kill(-foreground, 0) != 0 && errno == ESRCH)
        giveTerminal(getpgrp());
}

// Does what the outer half decided; detail is the signal that suspended the command for
// suspendJob, and the init's status, as waitpid gave it, for end.
void carryOut(outerAction action, pid_t init, int initChannel, int detail = 0) {
    switch (action) {
    case outerAction::passStopOn: kill(init, SIGTERM); return;
    case outerAction::passSuspensionOn: kill(init, SIGTSTP); return;
    // The job's shell gets the terminal back and says so; once the job goes on, the command goes
    // on with it.
    case outerAction::suspendJob: suspendTheJob(detail); [[fallthrough]];
    case outerAction::answer: answerTheInit(initChannel); return;
    case outerAction::end:
        takeBackTheTerminal();
        // Without exit's handlers: one that needs a process of its own (a sanitizer's leak
        // check) could not have one, for this process's children are made in the namespace
        // that has just ended. Nothing of this process waits in a buffer.
        _exit(shellStatus(detail));
    }
}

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
    int jobChannel[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, jobChannel) != 0) fail("socketpair");
    const bool terminal = holdsTerminal();
    const pid_t init = fork();
    if (init < 0) fail("fork of the init");
    if (init == 0) {
        close(jobChannel[0]);
        runInit(argv + first, signals, jobChannel[1], announced, terminal);
    }
    close(jobChannel[1]);
    outerStates states;
    pollfd watched[2] = {{signals.descriptor, POLLIN, 0}, {jobChannel[0], POLLIN, 0}};
    for (;;) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            fail("poll");
        }
        // The signals first, so that a stop passed on is known before the command's suspension
        // is followed (a shell's kill of a suspended job sends its SIGTERM with a SIGCONT).
        if (watched[0].revents != 0) {
            const int signal = signals.next();
            if (signals.isStop(signal)) carryOut(states.stopCame(), init, jobChannel[0]);
            if (signals.isSuspension(signal)) carryOut(states.suspensionCame(), init, jobChannel[0]);
            int status = 0;
            if (signal == SIGCHLD && waitpid(init, &status, WNOHANG) == init)
                carryOut(states.initEnded(), init, jobChannel[0], status);
            continue;
        }
        if (watched[1].revents != 0) {
            char suspension;
            const ssize_t got = recv(jobChannel[0], &suspension, 1, 0);
            if (got == 1) carryOut(states.commandSuspended(), init, jobChannel[0], suspension);
            // The init has ended: its SIGCHLD follows.
            else if (got == 0 || errno != EINTR) watched[1].fd = -1;
        }
    }
}
