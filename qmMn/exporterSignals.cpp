// The signal flags of qmMn.
#include "qmMn/exporterSignals.h"

#include <csignal>

#include "services/wakeSignal.h"

namespace {

volatile std::sig_atomic_t sigtermFlag = 0;
volatile std::sig_atomic_t sigpipeFlag = 0;

void install(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(signal, &action, nullptr);
}

}  // namespace

void onSigterm(int) {
    sigtermFlag = 1;
    mainLoopWake().notify();
}

void onSigpipe(int) { sigpipeFlag = 1; }

void installSigtermHandler() { install(SIGTERM, onSigterm); }

void installSigpipeHandler() { install(SIGPIPE, onSigpipe); }

bool sigtermSeen() { return sigtermFlag != 0; }

bool takeSigpipe() {
    if (sigpipeFlag == 0) return false;
    sigpipeFlag = 0;
    return true;
}
