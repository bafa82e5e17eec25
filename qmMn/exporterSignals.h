// qmMn's signal handlers. They only raise flags; the main loop reads the flags and does
// the work, outside the handlers.
#pragma once

// SIGTERM, and SIGINT and SIGHUP alike (an operator's Ctrl-C on the exporter in the
// foreground, the hang-up of its terminal): each asks for the shutdown that SIGTERM runs.
void onSigterm(int signal);
void onSigpipe(int signal);
// Blocks the stop signals, first thing in main: one that comes before the handler is in
// place waits for it instead of ending the process with its work half begun.
void holdStopSignals();
// Each installs its handler with an empty mask and no flags; the first for SIGTERM, and
// for SIGINT and SIGHUP unless they were ignored when the process started. The first
// then lets the held stop signals through, so that one sent meanwhile is taken now.
void installSigtermHandler();
void installSigpipeHandler();

bool stopSignalSeen();
// The first stop signal received, as "SIGTERM", "SIGINT" or "SIGHUP"; "" before one came.
const char* stopSignalName();
// True once for every run of SIGPIPEs since the last call.
bool takeSigpipe();
