// Byte order: big- and little-endian fields written and read byte by byte, so that the
// host's own order never reaches a wire or a stored record; host-order words at places
// that need not be aligned; network to host conversions and byte reversal.
#pragma once

#include <cstdint>
#include <cstring>

inline uint16_t loadBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

inline uint32_t loadBe32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void storeBe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline void storeBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline uint16_t loadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t loadLe32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline void storeLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void storeLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t loadHost32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

inline void storeHost32(uint8_t* p, uint32_t v) { memcpy(p, &v, sizeof v); }

uint16_t osaNtohs(uint16_t networkValue);
uint32_t osaNtohl(uint32_t networkValue);

// Reverses the first n bytes in place; returns the exchanges made (n / 2, 0 for n <= 1).
int reverseBytes(void* buffer, int n);
// Copies n bytes of the source into the destination, the source's last byte first;
// nothing for n <= 0. The two must not overlap.
void copyReversed(void* destination, const void* source, int n);
