// The SIGPIPE flag of qmMn and the main loop's wake-up from a signal.
#include "qmMn/exporterSignals.h"

#include <csignal>

#include "osAbstraction/signalHandler.h"
#include "services/wakeSignal.h"

namespace {
volatile std::sig_atomic_t sigpipeFlag = 0;
}  // namespace

void onSigpipe(int) { sigpipeFlag = 1; }

void installSigpipeHandler() { installSignalHandler(SIGPIPE, onSigpipe); }

bool takeSigpipe() {
    if (sigpipeFlag == 0) return false;
    sigpipeFlag = 0;
    return true;
}

void wakeMainLoop() { mainLoopWake().notify(); }
