// The stop signals' handler, its flags and the interrupt's diversion.
#include "osAbstraction/stopSignals.h"

#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "osAbstraction/signalHandler.h"

namespace {

constexpr struct {
    int number;
    const char* name;
} stopSignals[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}, {SIGQUIT, "SIGQUIT"}};

volatile std::sig_atomic_t firstStopSignal = 0;
volatile std::sig_atomic_t interruptDiverted = 0;
volatile std::sig_atomic_t interruptTaken = 0;
void (*volatile wakeLoop)() = nullptr;

void onStopSignal(int signal) {
    // The wake's write may set errno, and the signal may have come between a failed call
    // and the look at its error.
    const int savedErrno = errno;
    if (signal == SIGINT && interruptDiverted != 0) {
        interruptTaken = 1;
    } else if (firstStopSignal == 0) {
        firstStopSignal = signal;
    }
    if (wakeLoop) wakeLoop();
    errno = savedErrno;
}

sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const auto& stop : stopSignals) sigaddset(&set, stop.number);
    return set;
}

bool ignored(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void holdStopSignals() {
    const sigset_t held = stopSignalSet();
    sigprocmask(SIG_BLOCK, &held, nullptr);
}

void takeStopSignals(void (*wake)()) {
    wakeLoop = wake;
    for (const auto& stop : stopSignals) {
        if (stop.number == SIGTERM || !ignored(stop.number)) installSignalHandler(stop.number, onStopSignal);
    }
    const sigset_t held = stopSignalSet();
    sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

bool stopSignalSeen() { return firstStopSignal != 0; }

const char* stopSignalName() {
    for (const auto& stop : stopSignals)
        if (stop.number == firstStopSignal) return stop.name;
    return "";
}

void endByStopSignal() {
    const int signal = firstStopSignal;
    if (signal == 0) return;
    std::fflush(nullptr);
    installSignalHandler(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal);
}

interruptDiversion::interruptDiversion() {
    assert(interruptDiverted == 0 && "one diversion at a time");
    interruptTaken = 0;
    interruptDiverted = 1;
    if (sigaction(SIGINT, nullptr, &previous_) != 0 || previous_.sa_handler == SIG_IGN) return;
    // A process that takes no stop signals (a test of the update alone) has the interrupt
    // at its default: the handler stands in for it while the diversion lives.
    installSignalHandler(SIGINT, onStopSignal);
    installed_ = true;
}

interruptDiversion::~interruptDiversion() {
    if (installed_) sigaction(SIGINT, &previous_, nullptr);
    interruptDiverted = 0;
}

bool interruptDiversion::taken() {
    if (interruptTaken == 0) return false;
    interruptTaken = 0;
    return true;
}
