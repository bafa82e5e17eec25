// The alignment bit pattern.
#include "encoder/bitstream/padPattern.h"

#include <new>

namespace {

// 0xFE 0xFE, then 40 bytes of our own choice: all ones, so that no run of alignment bits
// can read as a fill element (id 110) or a data stream element (id 100).
constexpr uint8_t patternByte(int32_t index) { return index < 2 ? 0xFE : 0xFF; }

}  // namespace

padPattern* padPatternCreate() {
    padPattern* pattern = new (std::nothrow) padPattern{};
    if (pattern) pattern->length = PAD_PATTERN_BITS;
    return pattern;
}

void padPatternDelete(padPattern** pattern) {
    if (pattern == nullptr) return;
    delete *pattern;
    *pattern = nullptr;
}

void padPatternNextBit(padPattern* pattern, bool* atStart, uint8_t* bit) {
    const int32_t k = pattern->position;
    if (atStart) *atStart = k == 0;
    const int32_t p = k % 8;
    // Bits 2..5 of a byte come in place, the others mirrored.
    const int32_t shift = (p >= 2 && p <= 5) ? p : 7 - p;
    *bit = static_cast<uint8_t>((patternByte(k / 8) >> shift) & 1u);
    pattern->position = (k + 1) % pattern->length;
}
