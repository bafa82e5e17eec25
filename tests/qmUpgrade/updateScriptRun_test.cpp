// The update script's run: a script that ends by itself ends the run with its status; a
// stop tells the script's session to end, kills what is left of it once the grace is
// over on every pass, and ends the run only once nothing of the session runs, saying
// which it took; a session that cannot be looked at is said and never taken for ended.
// First on a session of scripted processes, then on real ones.
#include "qmUpgrade/updateScriptRun.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "capturedOutput.h"
#include "exporterRig.h"
#include "fakeClock.h"
#include "heldProcess.h"
#include "osAbstraction/systemActions.h"
#include "services/updateScript.h"
#include "tempDir.h"

namespace {

using runState = updateScriptRun::state;

// The script's session as the run sees it through the machine: the script, and with
// withRest one more process of its session, each taking SIGTERM or not; SIGKILL ends
// either unless the session outlives it. A walk that fails fails every look at it.
class scriptedSession final : public systemActions {
public:
    scriptedSession() { setSystemActions(this); }
    ~scriptedSession() override { setSystemActions(nullptr); }

    int startSessionLeader(const std::vector<std::string>& argv, int* pid) override {
        started.push_back(argv);
        if (startError != 0) return startError;
        *pid = leader;
        return 0;
    }
    int holdProcess(int) override {
        errno = ENOSYS;
        return -1;
    }
    int collectProcess(int pid, int* status) override {
        if (pid != leader || collected) return ECHILD;
        if (script.runs) return EAGAIN;
        collected = true;
        *status = script.status;
        return 0;
    }
    int signalSession(int pid, int signal) override {
        signals.push_back(signal);
        if (pid != leader) return ESRCH;
        if (walkError != 0) return walkError;
        bool reached = false;
        for (process* p : {&script, &rest}) {
            if (!p->runs) continue;
            reached = true;
            if ((signal == SIGTERM && p->takesTerm) || (signal == SIGKILL && !outlivesKill)) p->end(128 + signal);
        }
        return reached ? 0 : ESRCH;
    }
    int sessionEnded(int pid) override {
        if (pid != leader) return EINVAL;
        if (walkError != 0) return walkError;
        return script.runs || rest.runs ? EAGAIN : 0;
    }

    struct process {
        bool runs = false;
        bool takesTerm = true;
        int status = -1;
        void end(int how) {
            runs = false;
            status = how;
        }
    };
    static constexpr int leader = 700;
    process script{true};
    process rest;
    bool outlivesKill = false;
    int walkError = 0;
    int startError = 0;
    bool collected = false;
    std::vector<std::vector<std::string>> started;
    std::vector<int> signals;
};

TEST(updateScriptRun, theScriptRunsInASessionOfItsOwnAndItsOwnEndIsTheRunsStatus) {
    const struct {
        const char* what;
        int status;
    } cases[] = {{"completed", 0}, {"failed", 3}, {"ended by a signal from elsewhere", 128 + SIGKILL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fakeClock clock;
        scriptedSession session;
        updateScriptRun run("/mnt/run/update/update.sh");
        ASSERT_EQ(session.started.size(), 1u);
        EXPECT_EQ(session.started[0],
                  (std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\"", "/mnt/run/update/update.sh"}));
        run.pass();
        EXPECT_EQ(run.current(), runState::running);
        EXPECT_EQ(run.waitBoundUs(), updateScriptRun::stopPassUs) << "no descriptor tells its end here";
        // A process it left in its session is not the update's to wait for.
        session.rest.runs = true;
        session.script.end(c.status);
        run.pass();
        EXPECT_EQ(run.current(), runState::ended);
        EXPECT_EQ(run.status(), c.status);
        EXPECT_TRUE(session.collected);
        run.stopAsked();
        EXPECT_TRUE(session.signals.empty()) << "a stop after the end signals nothing";
    }
}

// Each stop from its first signal to its end: the session's processes taking SIGTERM or
// not, SIGKILL once the grace is over and not a microsecond before, and the run's end only
// once nothing of the session runs.
TEST(updateScriptRun, aStopEndsTheWholeSessionAndSaysWhetherItHadToKill) {
    const struct {
        const char* what;
        bool scriptTakesTerm;
        bool withRest;
        bool restTakesTerm;
        int status;
    } cases[] = {
        {"all of it ends on SIGTERM", true, true, true, updateStoppedStatus},
        {"the script ignores SIGTERM", false, false, false, updateKilledStatus},
        {"the script ends on SIGTERM, a process of its session does not", true, true, false, updateKilledStatus},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fakeClock clock;
        scriptedSession session;
        session.script.takesTerm = c.scriptTakesTerm;
        session.rest = {c.withRest, c.restTakesTerm};
        updateScriptRun run("/mnt/run/update/update.sh");
        run.pass();
        run.stopAsked();
        EXPECT_EQ(run.current(), runState::stopping);
        EXPECT_EQ(session.signals, std::vector<int>{SIGTERM});
        run.stopAsked();  // a second stop signal changes nothing
        EXPECT_EQ(session.signals, std::vector<int>{SIGTERM});
        run.pass();
        if (c.status == updateKilledStatus) {
            EXPECT_EQ(run.current(), runState::stopping);
            EXPECT_FALSE(session.collected) << "the script's process keeps the session's id while it stops";
            clock.advanceUs(updateStopGraceUs - 1);
            run.pass();
            EXPECT_EQ(session.signals, std::vector<int>{SIGTERM}) << "within the grace";
            EXPECT_EQ(run.current(), runState::stopping);
            clock.advanceUs(1);
            run.pass();
            EXPECT_EQ(session.signals, (std::vector<int>{SIGTERM, SIGKILL}));
        }
        EXPECT_EQ(run.current(), runState::ended);
        EXPECT_EQ(run.status(), c.status);
        EXPECT_TRUE(session.collected);
    }
}

// What outlives its SIGKILL (a process stuck in the kernel) is killed again on every pass
// and said once, 5 s on; the run, whose lock is the session's, waits for it.
TEST(updateScriptRun, aSessionThatOutlivesItsKillIsSaidAndWaitedFor) {
    const fakeClock clock;
    scriptedSession session;
    session.script.takesTerm = false;
    session.outlivesKill = true;
    updateScriptRun run("/mnt/run/update/update.sh");
    run.stopAsked();
    clock.advanceUs(updateStopGraceUs);
    std::string said;
    for (int64_t passed = 0; passed <= updateScriptRun::killedEndUs; passed += updateScriptRun::stopPassUs) {
        said += captureOutput([&] { run.pass(); }).err;
        clock.advanceUs(updateScriptRun::stopPassUs);
    }
    EXPECT_EQ(run.current(), runState::killing);
    EXPECT_EQ(said,
              "qmUpgrade: update.sh's session still runs 5 s after its SIGKILL; the update stays locked until it has "
              "ended\n");
    const size_t kills = static_cast<size_t>(std::count(session.signals.begin(), session.signals.end(), SIGKILL));
    EXPECT_EQ(kills, static_cast<size_t>(updateScriptRun::killedEndUs / updateScriptRun::stopPassUs) + 1);
    session.script.end(128 + SIGKILL);
    run.pass();
    EXPECT_EQ(run.current(), runState::ended);
    EXPECT_EQ(run.status(), updateKilledStatus);
}

// A walk of the session that fails (no descriptor left to look at its processes) is said
// once and never the end, through the grace and after; once a walk works again the stop
// goes on to its end.
TEST(updateScriptRun, aSessionThatCannotBeLookedAtIsNeverTakenForEnded) {
    const fakeClock clock;
    scriptedSession session;
    updateScriptRun run("/mnt/run/update/update.sh");
    session.walkError = EMFILE;
    std::string said = captureOutput([&] { run.stopAsked(); }).err;
    for (int pass = 0; pass < 400; ++pass) {
        said += captureOutput([&] { run.pass(); }).err;
        clock.advanceUs(updateScriptRun::stopPassUs);
    }
    EXPECT_EQ(run.current(), runState::killing);
    EXPECT_FALSE(session.collected);
    EXPECT_EQ(said,
              "qmUpgrade: update.sh's session cannot be looked at (Too many open files); the update stays locked "
              "meanwhile\n");
    session.walkError = 0;
    run.pass();
    EXPECT_EQ(run.current(), runState::ended);
    EXPECT_EQ(run.status(), updateKilledStatus);
}

// The stop's SIGTERM that a failed walk could not send goes on a later pass within the
// grace, so that a script that takes it ends stopped rather than killed.
TEST(updateScriptRun, aStopWhoseSigtermTheWalkCouldNotSendSendsItAgain) {
    const fakeClock clock;
    scriptedSession session;
    updateScriptRun run("/mnt/run/update/update.sh");
    session.walkError = EMFILE;
    const std::string said = captureOutput([&] {
        run.stopAsked();
        run.pass();
    }).err;
    EXPECT_EQ(run.current(), runState::stopping);
    EXPECT_TRUE(session.script.runs);
    session.walkError = 0;
    clock.advanceUs(updateScriptRun::stopPassUs);
    run.pass();
    EXPECT_EQ(session.signals, (std::vector<int>{SIGTERM, SIGTERM, SIGTERM}));
    EXPECT_EQ(run.current(), runState::ended);
    EXPECT_EQ(run.status(), updateStoppedStatus);
    EXPECT_EQ(said,
              "qmUpgrade: update.sh's session cannot be looked at (Too many open files); the update stays locked "
              "meanwhile\n");
}

TEST(updateScriptRun, aScriptThatCannotStartEndsTheRunAtOnceSayingWhy) {
    scriptedSession session;
    session.startError = EAGAIN;
    const capturedOutput printed = captureOutput([] {
        const updateScriptRun run("/mnt/run/update/update.sh");
        EXPECT_EQ(run.current(), runState::ended);
        EXPECT_EQ(run.status(), updateScriptRun::notStartedStatus);
    });
    EXPECT_EQ(printed.err, "ERROR: cannot run /mnt/run/update/update.sh: Resource temporarily unavailable\n");
}

// Passes a run of real processes until it has ended; false when it has not within the
// safety net.
bool passedToItsEnd(updateScriptRun& run) {
    return waitFor(
        [&] {
            run.pass();
            return run.current() == runState::ended;
        },
        20000);
}

// The machine of a kernel before 5.3, or of a container whose profile refuses pidfds.
class machineWithoutPidfds final : public systemActions {
public:
    machineWithoutPidfds() { setSystemActions(this); }
    ~machineWithoutPidfds() override { setSystemActions(nullptr); }
    int holdProcess(int) override {
        ++refusals;
        errno = ENOSYS;
        return -1;
    }
    int refusals = 0;
};

// Real scripts whose child leads a process group of its own (as timeout's does): all of
// the session has ended when the run ends, whether SIGTERM ended it or, for a script that
// ignores it, the SIGKILL after the grace. So it does where there are no pidfds: each
// process is then signalled by its id. The grace runs on the test's clock, so that a
// session that takes SIGTERM is never killed however long it takes to end.
TEST(updateScriptRun, aStopEndsEveryProcessOfARealScriptsSession) {
    const struct {
        const char* what;
        const char* ignore;  // what the script and its child's command begin with
        int status;
        bool withoutPidfds;
    } scripts[] = {
        {"takes SIGTERM", "", updateStoppedStatus, false},
        {"ignores SIGTERM", "trap \"\" TERM; ", updateKilledStatus, false},
        {"takes SIGTERM, no pidfds", "", updateStoppedStatus, true},
        {"ignores SIGTERM, no pidfds", "trap \"\" TERM; ", updateKilledStatus, true},
    };
    for (const auto& script : scripts) {
        SCOPED_TRACE(script.what);
        const fakeClock clock;
        std::unique_ptr<machineWithoutPidfds> withoutPidfds;
        if (script.withoutPidfds) withoutPidfds = std::make_unique<machineWithoutPidfds>();
        const tempDir dir;
        const std::string ids = dir.file("ids");
        const std::string path = dir.file("update.sh");
        std::ofstream(path) << "#!/bin/sh\n"
                            << script.ignore << "timeout 100 sh -c '" << script.ignore << "echo $PPID $$ >" << ids
                            << ".part && mv " << ids << ".part " << ids << "; exec sleep 100'\n";
        chmod(path.c_str(), 0755);
        updateScriptRun run(path);
        ASSERT_EQ(run.current(), runState::running);
        EXPECT_EQ(run.endDescriptor() >= 0, !script.withoutPidfds) << "its end wakes the run's wait";
        ASSERT_TRUE(waitFor([&] { return access(ids.c_str(), F_OK) == 0; }, 20000));
        pid_t timeoutPid = 0;
        pid_t childPid = 0;
        std::ifstream(ids) >> timeoutPid >> childPid;
        ASSERT_EQ(getpgid(timeoutPid), timeoutPid) << "timeout leads a process group of its own";
        const heldProcess timeoutProcess(timeoutPid);
        const heldProcess childProcess(childPid);
        ASSERT_TRUE(timeoutProcess.valid() && childProcess.valid());

        run.stopAsked();
        if (*script.ignore) {
            run.pass();
            EXPECT_EQ(run.current(), runState::stopping);
            EXPECT_FALSE(timeoutProcess.ended() || childProcess.ended());
            clock.advanceUs(updateStopGraceUs);
        }
        ASSERT_TRUE(passedToItsEnd(run));
        EXPECT_TRUE(timeoutProcess.ended()) << "timeout";
        EXPECT_TRUE(childProcess.ended()) << "its child";
        EXPECT_EQ(run.status(), script.status);
        if (withoutPidfds) {
            EXPECT_GT(withoutPidfds->refusals, 0);
        }
    }
}

// A script that ends on the stop's SIGTERM while a child of its session ignores it: through
// the rest of the grace the run looks at the session once a pass, and nothing it waits on
// between passes stays ready (the script's end, taken already, would end every wait at
// once and have the run walk /proc without a pause).
TEST(updateScriptRun, whileTheSessionOutlivesTheScriptItsWaitIsNotWokenByTheScriptsEnd) {
    const fakeClock clock;
    const tempDir dir;
    const std::string ids = dir.file("ids");
    const std::string path = dir.file("update.sh");
    std::ofstream(path) << "#!/bin/sh\ntrap '' TERM\nsleep 100 &\nchild=$!\ntrap - TERM\necho $$ $child >" << ids
                        << ".part && mv " << ids << ".part " << ids << "\nwait\n";
    chmod(path.c_str(), 0755);
    updateScriptRun run(path);
    ASSERT_EQ(run.current(), runState::running);
    if (run.endDescriptor() < 0) GTEST_SKIP() << "no pidfds: the run looks at the script on every pass";
    ASSERT_TRUE(waitFor([&] { return access(ids.c_str(), F_OK) == 0; }, 20000));
    pid_t scriptPid = 0;
    pid_t childPid = 0;
    std::ifstream(ids) >> scriptPid >> childPid;
    const heldProcess script(scriptPid);
    const heldProcess child(childPid);
    ASSERT_TRUE(script.valid() && child.valid());

    run.stopAsked();
    ASSERT_TRUE(waitFor([&] { return script.ended(); }, 20000)) << "the script takes SIGTERM";
    run.pass();
    ASSERT_EQ(run.current(), runState::stopping) << "its child runs on";
    EXPECT_EQ(run.waitBoundUs(), updateScriptRun::stopPassUs);
    const int waitedOn = run.endDescriptor();
    pollfd ready{waitedOn, POLLIN, 0};
    EXPECT_TRUE(waitedOn < 0 || poll(&ready, 1, 0) == 0) << "the script's end wakes every wait of the stop";

    clock.advanceUs(updateStopGraceUs);
    ASSERT_TRUE(passedToItsEnd(run));
    EXPECT_TRUE(child.ended());
    EXPECT_EQ(run.status(), updateKilledStatus);
}

}  // namespace
