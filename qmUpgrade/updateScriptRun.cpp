// The update's script run, its stop and the "--run_update" action's loop.
#include "qmUpgrade/updateScriptRun.h"

#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "osAbstraction/signalHandler.h"
#include "osAbstraction/stopSignals.h"
#include "osAbstraction/systemActions.h"
#include "qmUpgrade/failureLine.h"
#include "services/clock.h"
#include "services/updateLock.h"
#include "services/updateScript.h"
#include "services/wakeSignal.h"

namespace {

void wakeRun() { mainLoopWake().notify(); }

}  // namespace

updateScriptRun::updateScriptRun(const std::string& script) {
    // Through the shell, so that a script without its "#!" line runs as a shell would run
    // it; exec keeps the script's process the session's leader.
    const int error = machine().startSessionLeader({"/bin/sh", "-c", "exec \"$0\"", script}, &pid_);
    if (error != 0) {
        printFailure("ERROR: cannot run %s: %s", script.c_str(), std::strerror(error));
        status_ = notStartedStatus;
        state_ = state::ended;
        return;
    }
    scriptHeld_.reset(machine().holdProcess(pid_));
}

void updateScriptRun::stopAsked() {
    if (state_ != state::running) return;
    graceEndUs_ = monotonicUs() + updateStopGraceUs;
    state_ = state::stopping;
    tellSessionToEnd();
}

void updateScriptRun::pass() {
    switch (state_) {
        case state::running: {
            int status = -1;
            const int result = machine().collectProcess(pid_, &status);
            if (result != EAGAIN) scriptEnded(result == 0 ? status : -1);
            return;
        }
        case state::stopping:
            if (monotonicUs() >= graceEndUs_) graceOver();
            else if (endNotTold_) tellSessionToEnd();
            break;
        case state::killing:
        case state::ended:
            break;
    }
    if (state_ == state::killing) killWhatIsLeft();
    if (state_ != state::ended) lookAtSession();
}

int64_t updateScriptRun::waitBoundUs() const {
    return state_ == state::running && scriptHeld_.valid() ? -1 : stopPassUs;
}

void updateScriptRun::scriptEnded(int status) {
    assert(state_ == state::running);
    // What it left running in its session is not the update's to wait for: a restarted
    // service lives on.
    status_ = status;
    scriptHeld_.reset();
    state_ = state::ended;
}

void updateScriptRun::tellSessionToEnd() {
    const int result = machine().signalSession(pid_, SIGTERM);
    endNotTold_ = result != 0 && result != ESRCH;
    if (endNotTold_) walkFailed(result);
}

void updateScriptRun::graceOver() {
    assert(state_ == state::stopping);
    killStartUs_ = monotonicUs();
    state_ = state::killing;
}

void updateScriptRun::killWhatIsLeft() {
    // Every pass, so that a process started meanwhile goes too.
    const int result = machine().signalSession(pid_, SIGKILL);
    if (result == 0) killed_ = true;
    else if (result != ESRCH) walkFailed(result);
    if (!outlivedKillSaid_ && monotonicUs() - killStartUs_ >= killedEndUs) {
        printFailure("qmUpgrade: update.sh's session still runs %lld s after its SIGKILL; the update stays locked "
                     "until it has ended",
                     static_cast<long long>(killedEndUs / 1000000));
        outlivedKillSaid_ = true;
    }
}

void updateScriptRun::lookAtSession() {
    // The script's process, unreaped until the session has ended, keeps the session's id
    // from any other.
    const int result = machine().sessionEnded(pid_);
    if (result == EAGAIN) {
        walkFailureSaid_ = false;
    } else if (result != 0) {
        walkFailed(result);
    } else {
        sessionGone();
    }
}

void updateScriptRun::sessionGone() {
    assert(state_ == state::stopping || state_ == state::killing);
    int status = -1;
    machine().collectProcess(pid_, &status);
    status_ = killed_ ? updateKilledStatus : updateStoppedStatus;
    scriptHeld_.reset();
    state_ = state::ended;
}

void updateScriptRun::walkFailed(int error) {
    if (walkFailureSaid_) return;
    printFailure("qmUpgrade: update.sh's session cannot be looked at (%s); the update stays locked meanwhile",
                 std::strerror(error));
    walkFailureSaid_ = true;
}

int runUpdateScript(const std::string& folder) {
    std::string refusal;
    const uniqueFd lock = handedOrTakenLock(folder, refusal);
    if (!lock.valid()) {
        printFailure("%s", refusal.c_str());
        return 1;
    }
    // The reader of this process's output, and of the script's, may go (the menu ended or
    // killed): a line then fails instead of ending either, and the update runs to its end.
    installSignalHandler(SIGPIPE, SIG_IGN);
    takeStopSignals(wakeRun);
    updateScriptRun run(folder + "/update.sh");
    for (;;) {
        // A script that has ended by itself is told so before a stop that came meanwhile.
        run.pass();
        if (run.current() == updateScriptRun::state::ended) return run.status();
        if (stopSignalSeen()) run.stopAsked();
        const int ended = run.endDescriptor();
        activeClock().waitForWork(mainLoopWake(), run.waitBoundUs(), updateScriptRun::stopPassUs, &ended,
                                  ended >= 0 ? 1 : 0);
    }
}
