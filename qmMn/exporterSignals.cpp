// The signal flags of qmMn.
#include "qmMn/exporterSignals.h"

#include <csignal>

#include "osAbstraction/signalHandler.h"
#include "services/wakeSignal.h"

namespace {

constexpr struct {
    int number;
    const char* name;
} stopSignals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

volatile std::sig_atomic_t stopSignalNumber = 0;
volatile std::sig_atomic_t sigpipeFlag = 0;

sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const auto& stop : stopSignals) sigaddset(&set, stop.number);
    return set;
}

}  // namespace

void onSigterm(int signal) {
    if (stopSignalNumber == 0) stopSignalNumber = signal;
    mainLoopWake().notify();
}

void onSigpipe(int) { sigpipeFlag = 1; }

void holdStopSignals() {
    const sigset_t held = stopSignalSet();
    sigprocmask(SIG_BLOCK, &held, nullptr);
}

void installSigtermHandler() {
    installSignalHandler(SIGTERM, onSigterm);
    for (const auto& stop : stopSignals) {
        if (stop.number == SIGTERM) continue;
        // One that whatever started the exporter left ignored (nohup, a shell's background
        // job) stays ignored: it is not to end the exporter.
        struct sigaction current {};
        if (sigaction(stop.number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            installSignalHandler(stop.number, onSigterm);
    }
    const sigset_t held = stopSignalSet();
    sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

void installSigpipeHandler() { installSignalHandler(SIGPIPE, onSigpipe); }

bool stopSignalSeen() { return stopSignalNumber != 0; }

const char* stopSignalName() {
    for (const auto& stop : stopSignals)
        if (stop.number == stopSignalNumber) return stop.name;
    return "";
}

bool takeSigpipe() {
    if (sigpipeFlag == 0) return false;
    sigpipeFlag = 0;
    return true;
}
