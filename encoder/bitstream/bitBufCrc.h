// The check-word engine of the bit buffer: a cyclic redundancy check over regions of the
// written bits, most significant bit first, patched into a placeholder of the same buffer.
#pragma once

#include "encoder/bitstream/bitBuf.h"

#include <cstdint>
#include <memory>

// Region start of a free slot, and region end of a region still open.
constexpr int32_t BIT_BUF_CRC_FREE = INT32_MIN + 1;
constexpr int32_t BIT_BUF_CRC_OPEN = INT32_MIN + 1;
// Region limit meaning "no limit".
constexpr int32_t BIT_BUF_CRC_NO_LIMIT = INT32_MIN;

// Bits start .. end - 1 in absolute ring positions (an end below the start has wrapped),
// cut to at most limit bits; with pad set a shorter region is followed by zero bits up to
// the limit.
struct bitBufCrcRegion {
    int32_t start;
    int32_t end;
    int32_t limit;
    int32_t pad;
};

struct bitBufCrc {
    bitBuf* buffer;   // the buffer it reads and patches
    int32_t markKey;  // key of its placeholder mark
    uint16_t poly;    // generator polynomial without its top term
    uint16_t topBit;  // 2^(width - 1)
    uint16_t reg;
    uint16_t init;
    uint16_t mask;    // 0xFFFF >> (16 - width)
    std::unique_ptr<uint16_t[]> table;  // 256 entries for 16-bit checks, else none
    std::unique_ptr<bitBufCrcRegion[]> regions;
    int32_t regionCount;
    int32_t width;
};

// An engine over buffer with regionCount regions, all free, reg = init; a 16-bit check
// with topBit 0x8000 also gets a byte table. Null when memory is short.
std::unique_ptr<bitBufCrc> bitBufCrcCreate(bitBuf* buffer, uint16_t poly, uint16_t topBit, uint16_t init,
                                           int32_t width, int32_t regionCount);
// reg = init and every region free.
void bitBufCrcReset(bitBufCrc* engine);
// Opens region index at the write position; limit BIT_BUF_CRC_NO_LIMIT or a bit count
// (a negative count is taken as 0).
void bitBufCrcStartRegion(bitBufCrc* engine, int32_t index, int32_t limit);
// The same, padded with zeros to limit (any negative limit is taken as 0).
void bitBufCrcStartPaddedRegion(bitBufCrc* engine, int32_t index, int32_t limit);
// Closes region index at the write position.
void bitBufCrcEndRegion(bitBufCrc* engine, int32_t index);
// Number of leading regions in use.
int32_t bitBufCrcCountRegions(const bitBufCrc* engine);
// Writes a width-bit zero placeholder under a fresh negative key; returns width.
int32_t bitBufCrcWriteMark(bitBufCrc* engine);
// Computes the check word over the regions and patches it into the placeholder.
void bitBufCrcFinish(bitBufCrc* engine);
// Feeds every region in use into reg, frees them and returns reg (not masked).
uint16_t bitBufCrcValue(bitBufCrc* engine);
void bitBufCrcSetRegister(bitBufCrc* engine, uint16_t value);
