// qmMn's SIGTERM and SIGPIPE handlers. Both only raise a flag; the main loop reads the
// flags and does the work, outside the handlers.
#pragma once

void onSigterm(int signal);
void onSigpipe(int signal);
// Each installs its handler with an empty mask and no flags.
void installSigtermHandler();
void installSigpipeHandler();

bool sigtermSeen();
// True once for every run of SIGPIPEs since the last call.
bool takeSigpipe();
