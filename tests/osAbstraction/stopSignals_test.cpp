// A process's stop signals: SIGTERM always, SIGHUP, SIGINT and SIGQUIT unless ignored when
// the process started; the first one is the one said; one held before the handler is taken
// once it is in place; the process ends by it at the end; and the terminal's interrupt,
// while diverted, is its holder's and no stop. Each case runs in a process of its own,
// forked here, whose flags start as a process's do.
#include "osAbstraction/stopSignals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// The wait status of a child that runs the case: it ends with the case's result, 0 when
// all it checked held, or by a signal.
int inAProcessOfItsOwn(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return status;
}

volatile std::sig_atomic_t wakes = 0;
void countWake() { wakes = wakes + 1; }

bool handled(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN &&
           current.sa_handler != SIG_DFL;
}

TEST(stopSignals, eachStopSignalIsTakenUnlessIgnoredFromTheStartAndTheFirstIsSaid) {
    const struct {
        const char* what;
        int ignoredAtStart;       // 0: none
        std::vector<int> sent;    // in order
        const char* said;         // "" when no stop was seen
    } cases[] = {
        {"SIGTERM", 0, {SIGTERM}, "SIGTERM"},
        {"SIGTERM, even ignored at the start", SIGTERM, {SIGTERM}, "SIGTERM"},
        {"a hang-up", 0, {SIGHUP}, "SIGHUP"},
        {"a hang-up ignored at the start (nohup)", SIGHUP, {SIGHUP}, ""},
        {"Ctrl-C", 0, {SIGINT}, "SIGINT"},
        {"Ctrl-C ignored at the start (a background job)", SIGINT, {SIGINT}, ""},
        {"Ctrl-\\", 0, {SIGQUIT}, "SIGQUIT"},
        {"Ctrl-\\ ignored at the start", SIGQUIT, {SIGQUIT}, ""},
        {"the first of several", 0, {SIGQUIT, SIGTERM, SIGINT}, "SIGQUIT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int status = inAProcessOfItsOwn([&] {
            for (const int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) signal(s, s == c.ignoredAtStart ? SIG_IGN : SIG_DFL);
            takeStopSignals(countWake);
            if (stopSignalSeen()) return 2;
            for (const int s : c.sent) raise(s);
            // The process lives on: the loop stops on the flag.
            if (stopSignalSeen() != (*c.said != '\0')) return 3;
            if (std::strcmp(stopSignalName(), c.said) != 0) return 4;
            // Every signal taken wakes the loop, one ignored does not.
            if (wakes != static_cast<int>(*c.said ? c.sent.size() : 0)) return 5;
            return 0;
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
}

// A wake whose write fails, as a wake-up without a descriptor does.
void failingWake() {
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = write(-1, &byte, 1);
}

// The signal may come between a failed call and the look at its errno: the handler leaves
// errno as it found it, whatever its wake did to it.
TEST(stopSignals, theHandlerLeavesErrnoAsItFoundIt) {
    const int status = inAProcessOfItsOwn([] {
        signal(SIGTERM, SIG_DFL);
        takeStopSignals(failingWake);
        errno = ENOENT;
        raise(SIGTERM);
        if (!stopSignalSeen()) return 2;
        return errno == ENOENT ? 0 : 3;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(stopSignals, aStopSignalHeldBeforeTheHandlerIsTakenOnceItIsInPlace) {
    const int status = inAProcessOfItsOwn([] {
        signal(SIGTERM, SIG_DFL);
        holdStopSignals();
        raise(SIGTERM);
        if (stopSignalSeen()) return 2;
        takeStopSignals();
        return stopSignalSeen() && std::strcmp(stopSignalName(), "SIGTERM") == 0 ? 0 : 3;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// The end a shell shows as 128 + the signal's number; a process without one ends as it
// would have anyway.
TEST(stopSignals, theProcessEndsByTheStopSignalItTook) {
    for (const int taken : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(strsignal(taken));
        const int status = inAProcessOfItsOwn([&] {
            signal(taken, SIG_DFL);
            takeStopSignals();
            raise(taken);
            endByStopSignal();
            return 2;
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == taken) << "status " << status;
    }
    const int status = inAProcessOfItsOwn([] {
        takeStopSignals();
        endByStopSignal();
        return 0;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// While diverted, Ctrl-C is its holder's, taken once per interrupt, and no stop; the
// other stop signals stay stops. After, Ctrl-C is a stop again, with the handler the
// process had. An interrupt ignored stays ignored: nothing to take.
TEST(stopSignals, aDivertedInterruptIsItsHoldersAndNoStop) {
    const struct {
        const char* what;
        bool takesStopSignals;  // else the interrupt is at its default, as in a test of the update alone
        bool interruptIgnored;
    } cases[] = {
        {"a process that takes its stop signals", true, false},
        {"a process with the interrupt at its default", false, false},
        {"a process that ignores the interrupt", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int status = inAProcessOfItsOwn([&] {
            signal(SIGINT, c.interruptIgnored ? SIG_IGN : SIG_DFL);
            if (c.takesStopSignals) takeStopSignals();
            const bool handledBefore = handled(SIGINT);
            {
                interruptDiversion diversion;
                if (diversion.taken()) return 2;
                raise(SIGINT);
                raise(SIGINT);
                if (stopSignalSeen()) return 3;
                if (diversion.taken() == c.interruptIgnored) return 4;
                if (diversion.taken()) return 5;  // once for the two
            }
            if (handled(SIGINT) != handledBefore) return 6;
            if (!c.takesStopSignals) return 0;
            raise(SIGINT);
            if (stopSignalSeen() == c.interruptIgnored) return 7;
            raise(SIGTERM);
            return std::strcmp(stopSignalName(), c.interruptIgnored ? "SIGTERM" : "SIGINT") == 0 ? 0 : 8;
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
}

}  // namespace
