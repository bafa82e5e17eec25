// The "--run_update" action: the update folder's "update.sh" run in a session of its own,
// away from any terminal, ending with its status. The process that runs it holds the
// update's lock for as long as the script runs and, once a stop signal has asked for its
// stop, for as long as anything of its session runs: the stop is carried out by the
// process that holds the lock, so that whatever becomes of the one that asked for it (the
// menu ended or killed meanwhile), the next update never finds the folder under a process
// of this one.
#pragma once

#include <cstdint>
#include <string>

#include "osAbstraction/uniqueFd.h"

class updateScriptRun {
public:
    enum class state {
        running,   // the script runs; its own end ends the run with its status
        stopping,  // its session told to end (SIGTERM), within the grace
        killing,   // the grace over: what is there of the session is killed on every pass
        ended,     // the run's status known; its script reaped
    };
    // A session still there this long after its SIGKILL is said to outlive it (a process
    // stuck in the kernel); the run waits on, for its lock is the session's.
    static constexpr int64_t killedEndUs = 5000000;
    // While it stops the session is looked at this often: no descriptor tells when a
    // whole session has ended.
    static constexpr int64_t stopPassUs = 10000;
    // The status of a script that could not be started, as a shell gives it.
    static constexpr int notStartedStatus = 126;

    // Starts the script leading a session of its own, with this process's output; a
    // script that cannot be started ends the run at once, said in one line.
    explicit updateScriptRun(const std::string& script);
    updateScriptRun(const updateScriptRun&) = delete;
    updateScriptRun& operator=(const updateScriptRun&) = delete;

    // A stop signal came: while the script runs, its session is told to end and the
    // grace begins (a SIGTERM that a failed walk could not send goes again on each pass of
    // the grace); later, nothing changes.
    void stopAsked();
    // A pass of the run's loop: the script's end while it runs; while it stops, the grace,
    // the SIGKILL of what is left once the grace is over, and the session's end, after
    // which the script is reaped and the status says how the stop ended. A session that
    // cannot be looked at is said once an episode and never taken for ended.
    void pass();

    state current() const { return state_; }
    // The script's status as a shell gives it (128 + a signal's number for a script a
    // signal ended), or after a stop updateStoppedStatus or updateKilledStatus.
    int status() const { return status_; }
    // How long the loop may wait for its next pass: without bound while the script runs
    // and its end wakes the wait (its descriptor), else stopPassUs.
    int64_t waitBoundUs() const;
    // While the script runs, a descriptor that turns readable once it has ended, for the
    // loop's wait; else -1: none where the system gives none, and none once the script is
    // no longer waited for (while the stop runs the script may have ended long before its
    // session, and a descriptor ready for good would make every wait return at once).
    int endDescriptor() const { return state_ == state::running ? scriptHeld_.get() : -1; }

private:
    void scriptEnded(int status);
    // The session's SIGTERM; a walk that fails leaves it to be sent again on the next pass
    // of the grace.
    void tellSessionToEnd();
    void graceOver();
    void killWhatIsLeft();
    void lookAtSession();
    void sessionGone();
    // A walk of the session that failed: said once, until one succeeds again.
    void walkFailed(int error);

    state state_ = state::running;
    int pid_ = -1;
    uniqueFd scriptHeld_;
    int status_ = -1;
    int64_t graceEndUs_ = 0;
    int64_t killStartUs_ = 0;
    bool endNotTold_ = false;       // the SIGTERM's walk failed: it goes again
    bool killed_ = false;           // the SIGKILL reached a process of the session
    bool walkFailureSaid_ = false;
    bool outlivedKillSaid_ = false;
};

// The whole action: the update's lock (handed down or taken), the stop signals, and the
// run's loop, each wait until its next event. The run's status, or 1 when the lock is
// not to be had.
int runUpdateScript(const std::string& folder);
