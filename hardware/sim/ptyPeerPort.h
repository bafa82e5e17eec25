// The device's end of a simulated card's pseudo-terminal, as the peer programs hold it
// (the GPS receiver, the interface board): opened raw, and written whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "osAbstraction/uniqueFd.h"

// The port at path in raw mode; invalid (errno set) when it cannot be opened or set.
uniqueFd openPeerPty(const char* path);
// Writes every byte unless the port fails.
void writeWhole(int fd, const uint8_t* bytes, size_t count);
