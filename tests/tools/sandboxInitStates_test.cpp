// The sandbox init's decisions, event by event: the job's stop reaches the command once, and
// only once the command takes it; one suspension of the command is told to the outer half at
// a time, and its answer continues the command, with the terminal where the job holds it; the
// outer half suspends the job with the command until the job's stop has been passed on.
#include "tools/sandboxInit/sandboxInitStates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What can happen to the init, as a case feeds it in. Going on is one call on initStates with a
// flag, but two events here, so that a table row needs no separate argument.
enum class initEvent { stop, takesStop, jobSuspended, suspended, wentOnHoldingTerminal, wentOnWithout, ended };

// One row of a walk: the event, the action it must return, and both states as they must stand
// afterwards. Both are checked even when the event should touch only one, so a stop that disturbed
// the suspension state would fail. Rows are filled by position, so reordering the fields means
// reordering every row.
struct initStep {
    initEvent what;
    initAction action;
    stopState stopAfter;
    suspensionState suspensionAfter;
};

// Turns an event into the matching call and hands back its action; the states object is taken by
// reference because each step builds on the one before.
initAction apply(initStates& states, initEvent what) {
    switch (what) {
    case initEvent::stop: return states.stopCame();
    case initEvent::takesStop: return states.commandTakesStop();
    case initEvent::jobSuspended: return states.jobSuspended();
    case initEvent::suspended: return states.commandSuspended();
    case initEvent::wentOnHoldingTerminal: return states.jobWentOn(true);
    case initEvent::wentOnWithout: return states.jobWentOn(false);
    case initEvent::ended: return states.commandEnded();
    }
    // Reached only by a value outside the enumerators. With no default label, a compiler that
    // checks switches can point out an event added without a case.
    return initAction::none;
}

// Each case is a path rather than a lone transition, since the same event answers differently by
// state. In the first, two stops give none and leave held, takesStop then gives sendStop once and
// leaves passedOn, and a further stop gives none again.
TEST(sandboxInitStates, theInitWalksItsTransitions) {
    using ev = initEvent;
    using act = initAction;
    using stop = stopState;
    constexpr suspensionState untold = suspensionState::untold;
    constexpr suspensionState told = suspensionState::told;
    const struct {
        const char* name;
        std::vector<initStep> steps;
    } cases[] = {
        {"stops before the command takes one are held, and the first is sent as it takes it",
         {{ev::stop, act::none, stop::held, untold},
          {ev::stop, act::none, stop::held, untold},
          {ev::takesStop, act::sendStop, stop::passedOn, untold},
          {ev::stop, act::none, stop::passedOn, untold}}},
        {"a command that takes its stop is sent the first that comes, and no other",
         {{ev::takesStop, act::none, stop::open, untold},
          {ev::stop, act::sendStop, stop::passedOn, untold},
          {ev::stop, act::none, stop::passedOn, untold}}},
        {"one suspension is told at a time, and each answer continues the command",
         {{ev::suspended, act::tellSuspension, stop::awaited, told},
          {ev::suspended, act::none, stop::awaited, told},
          {ev::wentOnHoldingTerminal, act::continueWithTerminal, stop::awaited, untold},
          {ev::suspended, act::tellSuspension, stop::awaited, told},
          {ev::wentOnWithout, act::continueCommand, stop::awaited, untold}}},
        {"a stop comes and is passed on while a suspension waits for its answer",
         {{ev::suspended, act::tellSuspension, stop::awaited, told},
          {ev::stop, act::none, stop::held, told},
          {ev::takesStop, act::sendStop, stop::passedOn, told},
          {ev::suspended, act::none, stop::passedOn, told},
          {ev::wentOnWithout, act::continueCommand, stop::passedOn, untold}}},
        {"the job's Ctrl-Z suspends the command and the command's end ends the init, whatever the states",
         {{ev::jobSuspended, act::suspendCommand, stop::awaited, untold},
          {ev::takesStop, act::none, stop::open, untold},
          {ev::suspended, act::tellSuspension, stop::open, told},
          {ev::jobSuspended, act::suspendCommand, stop::open, told},
          {ev::ended, act::end, stop::open, told}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each case, so the first row starts from the initial states: a first
        // suspended event expects told while stop is still awaited.
        initStates states;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const initStep& s = c.steps[i];
            // The event must be applied before the two states are read below. A failed expectation
            // doesn't end the walk, so one wrong transition can make later steps fail too; look at
            // the first step reported.
            EXPECT_EQ(apply(states, s.what), s.action);
            EXPECT_EQ(states.stop(), s.stopAfter);
            EXPECT_EQ(states.suspension(), s.suspensionAfter);
        }
    }
}

enum class outerEvent { stop, suspension, commandSuspended, initEnded };

// There is a single state to check here, unlike in the init's rows.
struct outerStep {
    outerEvent what;
    outerAction action;
    outerState after;
};

// Overloads the init's apply; the argument types choose between them.
outerAction apply(outerStates& states, outerEvent what) {
    switch (what) {
    case outerEvent::stop: return states.stopCame();
    case outerEvent::suspension: return states.suspensionCame();
    case outerEvent::commandSuspended: return states.commandSuspended();
    case outerEvent::initEnded: return states.initEnded();
    }
    return outerAction::end;
}

// The two cases differ by whether a stop came. Before it, commandSuspended gives suspendJob; after
// it the state is ending and the same event gives answer. The init's end returns end in both and
// leaves the state as it was.
TEST(sandboxInitStates, theOuterHalfWalksItsTransitions) {
    using oev = outerEvent;
    using oact = outerAction;
    constexpr outerState following = outerState::following;
    constexpr outerState ending = outerState::ending;
    const struct {
        const char* name;
        std::vector<outerStep> steps;
    } cases[] = {
        {"the job is suspended with the command, and its Ctrl-Z passed on, until it ends",
         {{oev::commandSuspended, oact::suspendJob, following},
          {oev::suspension, oact::passSuspensionOn, following},
          {oev::commandSuspended, oact::suspendJob, following},
          {oev::initEnded, oact::end, following}}},
        {"once its stop is passed on the job is no longer suspended, and each stop is passed on",
         {{oev::stop, oact::passStopOn, ending},
          {oev::commandSuspended, oact::answer, ending},
          {oev::suspension, oact::passSuspensionOn, ending},
          {oev::stop, oact::passStopOn, ending},
          {oev::initEnded, oact::end, ending}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, because ending is never left within a walk and would carry over
        // into the next one.
        outerStates states;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            EXPECT_EQ(apply(states, c.steps[i].what), c.steps[i].action);
            EXPECT_EQ(states.state(), c.steps[i].after);
        }
    }
}

}  // namespace
