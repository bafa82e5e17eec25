// The stop signals' flag and the end by the signal.
#include "qmCU/cuSignals.h"

#include <csignal>
#include <cstdio>

#include "osAbstraction/signalHandler.h"

namespace {

constexpr int stopSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// 0 means none came, as no signal has that number.
volatile std::sig_atomic_t stopSignalNumber = 0;

}  // namespace

void cuOnSigterm(int signal) {
    // Later signals do not replace the first: SIGTERM followed by SIGINT still ends the process as
    // SIGTERM.
    if (stopSignalNumber == 0) stopSignalNumber = signal;
}

void cuInstallSigterm() {
    for (const int signal : stopSignals) {
        struct sigaction current {};
        if (signal == SIGTERM || (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN))
            installSignalHandler(signal, cuOnSigterm);
    }
}

bool stopRequested() { return stopSignalNumber != 0; }

void endByStopSignal() {
    const int signal = stopSignalNumber;
    if (signal == 0) return;
    // The default action ends the process without flushing stdio, so buffered output is written
    // first.
    std::fflush(nullptr);
    installSignalHandler(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    // While blocked, the raised signal would only stay pending and the process would run on.
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal);
}
