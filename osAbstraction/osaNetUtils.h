// Byte helpers of the OS abstraction's network side: the IPv4 header checksum.
#pragma once

#include <cstdint>

// The ones' complement of the ones'-complement sum of count 16-bit words read in memory
// order; stored the same way it makes the header sum to zero (RFC 791, RFC 1071).
uint16_t ipHeaderChecksum(const void* words, int count);
