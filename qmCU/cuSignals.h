// qmCU's stop signals while its menu runs. The handler only notes the signal; the menu's
// loop ends on it, the exit restores the terminal and finishes what must not be left half
// done (an update's stop), and the process then ends by that signal, as it would have
// without a handler.
#pragma once

// Notes the first stop signal; async-signal-safe.
void cuOnSigterm(int signal);
// Installs cuOnSigterm with an empty mask and no flags for SIGTERM, and for SIGHUP, SIGINT
// and SIGQUIT unless they were ignored when the process started (nohup, a shell's
// background job): such a one is not to end the menu.
void cuInstallSigterm();
// Whether a stop signal came.
bool stopRequested();
// Ends the process by the stop signal that came, at its default action (the status a
// shell shows as 128 + its number); returns when none came.
void endByStopSignal();
