// Byte order conversions and reversal.
#include "osAbstraction/byteOrder.h"

#include <arpa/inet.h>
#include <utility>

// Wraps the system's network-to-host conversions and reverses byte runs, in place or into a second
// buffer.
uint16_t osaNtohs(uint16_t networkValue) { return ntohs(networkValue); }

uint32_t osaNtohl(uint32_t networkValue) { return ntohl(networkValue); }

int reverseBytes(void* buffer, int n) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    int exchanges = 0;
    // The indexes meet in the middle: n = 5 swaps 0 with 4 and 1 with 3, leaves byte 2 and returns
    // 2.
    for (int low = 0, high = n - 1; low < high; ++low, --high, ++exchanges) std::swap(bytes[low], bytes[high]);
    return exchanges;
}

void copyReversed(void* destination, const void* source, int n) {
    auto* out = static_cast<uint8_t*>(destination);
    const auto* in = static_cast<const uint8_t*>(source);
    for (int i = 0; i < n; ++i) out[i] = in[n - 1 - i];
}
