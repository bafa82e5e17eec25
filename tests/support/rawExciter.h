// The exciter's end of a TCP link made with the system calls directly, for answers the
// test exciter never gives: a packet cut short and the connection closed behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "osAbstraction/uniqueFd.h"

// Accepts the next connection on the listener and reads the link request that comes on
// it: the connection, invalid when no connection or no whole request came in time.
uniqueFd acceptLinkRequest(int listener, int timeoutMs);
// The first n bytes of the packet, as an exciter that cuts it short sends them.
std::vector<uint8_t> cutShort(const std::vector<uint8_t>& packet, size_t n);
