// A simulated device's pseudo-terminal as the first serial port, for tests in the sandbox.
#pragma once

#include <string>

// Puts the pseudo-terminal at /dev/ttyS0 in this mount namespace only: /dev is rebuilt on
// a tmpfs of its own from binds of the real one, leaving out every serial port, so that
// a program started afterwards can reach no port but the simulated device whatever the
// machine has. A later call of the same test program puts its own device there instead.
bool bindOverFirstSerialPort(const std::string& slave);
