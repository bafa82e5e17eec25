// A process's stop signals, the one place that says which they are and takes them:
// SIGTERM always; SIGHUP, SIGINT and SIGQUIT unless they were ignored when the process
// started (nohup, a shell's background job): such a one is not to end it. The handler only
// notes the first one and wakes the process's loop; the loop does the work, outside it.
#pragma once

#include <csignal>

// Blocks the stop signals, first thing in main: one that comes before the handler is in
// place waits for it instead of ending the process with its work half begun.
void holdStopSignals();
// Installs the handler for the stop signals the process takes, with an empty mask and no
// flags (a blocking call a signal interrupts returns EINTR), then lets the held ones
// through, so that one sent meanwhile is taken now. The handler calls wake, when given,
// after each signal it noted: it must be async-signal-safe.
void takeStopSignals(void (*wake)() = nullptr);
bool stopSignalSeen();
// The first stop signal taken, as "SIGTERM", "SIGHUP", "SIGINT" or "SIGQUIT"; "" before one
// came.
const char* stopSignalName();
// Ends the process by the first stop signal taken, at its default action (the status a
// shell shows as 128 + its number); returns when none came.
void endByStopSignal();

// While one lives, the terminal's interrupt (SIGINT, Ctrl-C) is its holder's rather than
// a stop of the process: the menu's Ctrl-C stops an update's script instead of ending the
// menu. An interrupt that is ignored stays so: no operator's Ctrl-C reaches the process.
// One at a time.
class interruptDiversion {
public:
    interruptDiversion();
    ~interruptDiversion();
    interruptDiversion(const interruptDiversion&) = delete;
    interruptDiversion& operator=(const interruptDiversion&) = delete;
    // True once for every interrupt since the last look.
    bool taken();

private:
    struct sigaction previous_ {};  // the interrupt's action before, put back at the end
    bool installed_ = false;
};
