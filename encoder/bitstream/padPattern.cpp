// The alignment bit pattern.
#include "encoder/bitstream/padPattern.h"

#include "encoder/base/sbrStageAlloc.h"

namespace {

// 0xFE 0xFE, then 40 bytes of our own choice: all ones, so that no run of alignment bits
// can read as a fill element (id 110) or a data stream element (id 100).
constexpr uint8_t patternByte(int32_t index) { return index < 2 ? 0xFE : 0xFF; }

}  // namespace

std::unique_ptr<padPattern> padPatternCreate() {
    std::unique_ptr<padPattern> pattern = zeroedRecord<padPattern>();
    if (pattern) pattern->length = PAD_PATTERN_BITS;
    return pattern;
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
