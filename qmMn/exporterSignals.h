// qmMn's SIGPIPE: its handler only raises a flag, which the main loop reads. The stop
// signals are the process's, osAbstraction/stopSignals.h; their handler wakes the main
// loop (wakeMainLoop).
#pragma once

void onSigpipe(int signal);
// Installs onSigpipe with an empty mask and no flags.
void installSigpipeHandler();
// True once for every run of SIGPIPEs since the last call.
bool takeSigpipe();
// Wakes the main loop; async-signal-safe, for the stop signals' handler.
void wakeMainLoop();
