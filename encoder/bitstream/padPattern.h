// The alignment bit pattern: the bits that fill a frame up to its byte boundary, taken in
// turn from a fixed 336-bit pattern whose position runs on from frame to frame.
#pragma once

#include <cstdint>
#include <memory>

constexpr int32_t PAD_PATTERN_BITS = 336;

struct padPattern {
    int32_t position;  // next bit, 0..PAD_PATTERN_BITS - 1
    int32_t length;
};

// Null when memory is short.
std::unique_ptr<padPattern> padPatternCreate();
// The next pattern bit into *bit; *atStart (when given) tells whether the position was 0.
void padPatternNextBit(padPattern* pattern, bool* atStart, uint8_t* bit);
