// Byte helpers of the OS abstraction's network side: the IPv4 header checksum and the
// hex dump on standard output.
#pragma once

#include <cstdint>

// The ones' complement of the ones'-complement sum of count 16-bit words read in memory
// order; stored the same way it makes the header sum to zero (RFC 791, RFC 1071).
uint16_t ipHeaderChecksum(const void* words, int count);

// Lines "%08x: %-48s | %-16s\n" on standard output: the address of the line's first
// byte, " %02x" per byte, and the bytes as characters ('.' outside '!'..'~'). The last,
// partial line is always printed.
void osaHexDump(const void* bytes, int length);
