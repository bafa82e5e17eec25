// A signal's handler with an empty mask and no flags.
#include "osAbstraction/signalHandler.h"

#include <csignal>

void installSignalHandler(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(signal, &action, nullptr);
}
