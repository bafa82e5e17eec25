// A signal's handler as the programs install their stop signals' and SIGPIPE's: an empty
// mask and no flags, so that a blocking call the signal interrupts returns EINTR and the
// loop around it looks at the flag the handler set.
#pragma once

// Installs the handler (or SIG_DFL, SIG_IGN) for the signal.
void installSignalHandler(int signal, void (*handler)(int));
