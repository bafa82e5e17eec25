// What the sandbox's init decides about the job's stops and the command's suspensions, apart
// from the system calls that carry it out: a state machine for each of its two halves.
//
// The init (the namespace's first process) holds the job's stop until the command takes it,
// and follows the command's suspensions with the outer half. The two are independent: a stop
// can come, wait or be passed on whether or not a suspension waits for the outer half's answer.
// The outer half (the job's process) passes the job's signals on to the init, and suspends the
// job with the command until the job's stop has been passed on.
#pragma once

#include <cassert>

// The command's stop, as the init holds it.
enum class stopState {
    awaited,   // no stop has come, and the command does not take one yet
    held,      // a stop has come before the command takes it: it waits for the command
    open,      // the command takes its stop, and none has come yet
    passedOn,  // the command has been sent its stop: those that come later are dropped
};

// The command's suspensions, as the init follows them.
enum class suspensionState {
    untold,  // no suspension of the command waits for the outer half's answer
    told,    // the outer half knows of one: its answer continues the command, however often
             // the command was suspended meanwhile
};

// What the init does upon an event.
enum class initAction {
    none,
    sendStop,              // SIGTERM to the command, and SIGCONT to its process group, so that a
                           // suspended command takes it too (as a shell's kill of a stopped job)
    suspendCommand,        // SIGTSTP to the command's process group
    tellSuspension,        // the signal that suspended the command, to the outer half
    continueCommand,       // SIGCONT to the command's process group, the terminal left as it is
    continueWithTerminal,  // the terminal to the command's process group, then SIGCONT to it
    end,                   // the init ends with the command's status
};

class initStates {
public:
    stopState stop() const { return stop_; }
    suspensionState suspension() const { return suspension_; }

    // A stop for the command: the job's, passed on by the outer half, or one sent to the init.
    initAction stopCame() {
        switch (stop_) {
        case stopState::awaited: stop_ = stopState::held; return initAction::none;
        case stopState::open: stop_ = stopState::passedOn; return initAction::sendStop;
        case stopState::held:
        case stopState::passedOn: break;
        }
        return initAction::none;
    }
    // The command takes its stop from now on: it closed (or wrote to) its ready descriptor, or
    // its exec closed it. That happens once.
    initAction commandTakesStop() {
        assert(stop_ == stopState::awaited || stop_ == stopState::held);
        if (stop_ == stopState::held) {
            stop_ = stopState::passedOn;
            return initAction::sendStop;
        }
        stop_ = stopState::open;
        return initAction::none;
    }
    // The outer half suspends the command with the job (a Ctrl-Z that reached the job itself).
    initAction jobSuspended() const { return initAction::suspendCommand; }
    // The command was suspended: one suspension is told at a time.
    initAction commandSuspended() {
        if (suspension_ == suspensionState::told) return initAction::none;
        suspension_ = suspensionState::told;
        return initAction::tellSuspension;
    }
    // The outer half's answer to the suspension told: the job goes on, holding its terminal or
    // not.
    initAction jobWentOn(bool holdsTerminal) {
        assert(suspension_ == suspensionState::told);
        suspension_ = suspensionState::untold;
        return holdsTerminal ? initAction::continueWithTerminal : initAction::continueCommand;
    }
    // The command ended.
    initAction commandEnded() const { return initAction::end; }

private:
    stopState stop_ = stopState::awaited;
    suspensionState suspension_ = suspensionState::untold;
};

// The job, as the outer half stands for it.
enum class outerState {
    following,  // a suspension of the command suspends the job
    ending,     // the job's stop has been passed on: the command goes on at once to take it, and
                // the job is not suspended
};

// What the outer half does upon an event.
enum class outerAction {
    passStopOn,        // SIGTERM to the init
    passSuspensionOn,  // SIGTSTP to the init
    suspendJob,        // the job suspended as the command was, and once it goes on, the answer
    answer,            // the answer to the init at once: the job goes on
    end,               // the terminal taken back, and the job ends with the init's status
};

class outerStates {
public:
    outerState state() const { return state_; }

    // A stop for the job; each is passed on.
    outerAction stopCame() {
        state_ = outerState::ending;
        return outerAction::passStopOn;
    }
    // A Ctrl-Z (or SIGTSTP) for the job, which does not ignore it.
    outerAction suspensionCame() const { return outerAction::passSuspensionOn; }
    // The init tells of a suspension of the command.
    outerAction commandSuspended() const {
        return state_ == outerState::following ? outerAction::suspendJob : outerAction::answer;
    }
    // The init ended.
    outerAction initEnded() const { return outerAction::end; }

private:
    outerState state_ = outerState::following;
};
