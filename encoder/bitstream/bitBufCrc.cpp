// The check-word engine: bit and byte updates, regions over the ring, padding.
#include "encoder/bitstream/bitBufCrc.h"

#include "encoder/base/sbrStageAlloc.h"

namespace {

// Computes a cyclic redundancy check over chosen stretches of a bit buffer that is still being
// written. Starting and ending a region just records write positions; the bits are fed when the
// value is asked for, straight from the ring words and in index order. The register carries over
// from one region to the next, so the regions count as one joined bit string. To store the result
// in the same buffer, the placeholder has to be written before finishing, which patches it.
constexpr bitBufCrcRegion freeRegion{BIT_BUF_CRC_FREE, BIT_BUF_CRC_OPEN, BIT_BUF_CRC_NO_LIMIT, 0};

// Shifts the k low bits of value through the register, most significant first.
void updateBits(bitBufCrc* engine, uint32_t value, int32_t k) {
    for (int32_t i = k - 1; i >= 0; --i) {
        // The bit leaving the register is picked by topBit, not bit 15, so widths below 16 work
        // too; bits shifted above the width no longer affect the feedback and are masked off on
        // finishing.
        const bool feedback = ((engine->reg & engine->topBit) != 0) != (((value >> i) & 1u) != 0);
        engine->reg = static_cast<uint16_t>(engine->reg << 1);
        if (feedback) engine->reg ^= engine->poly;
    }
}

void updateByte(bitBufCrc* engine, uint32_t byte) {
    if (!engine->table) {
        updateBits(engine, byte, 8);
        return;
    }
    // One lookup replaces eight shifts: the register's high byte is combined with the input byte,
    // and the entry holds what the feedback of those shifts leaves behind.
    const uint32_t index = ((static_cast<uint32_t>(engine->reg) >> 8) ^ byte) & 0xFFu;
    engine->reg = static_cast<uint16_t>((static_cast<uint32_t>(engine->reg) << 8) ^ engine->table[index]);
}

void updateWord(bitBufCrc* engine, uint32_t word) {
    if (!engine->table) {
        updateBits(engine, word, 16);
        return;
    }
    updateByte(engine, word >> 8);
    updateByte(engine, word & 0xFFu);
}

void startRegion(bitBufCrc* engine, int32_t index, int32_t limit, int32_t pad) {
    engine->regions[static_cast<std::size_t>(index)] = {bitBufGetWriteBitPos(engine->buffer), BIT_BUF_CRC_OPEN,
                                                        limit, pad};
}

void feedRegion(bitBufCrc* engine, const bitBufCrcRegion& region) {
    const bitBuf* buffer = engine->buffer;
    const int32_t ringBits = buffer->wordCount * 16;
    const int32_t end = region.end == BIT_BUF_CRC_OPEN ? bitBufGetWriteBitPos(buffer) : region.end;
    // An end below the start has wrapped: in a ring of 1024 bits, start 1018 and end 10 give 10 +
    // 1024 - 1018 = 16 bits.
    int32_t length = end < region.start ? end + ringBits - region.start : end - region.start;
    int32_t padding = 0;
    if (region.limit != BIT_BUF_CRC_NO_LIMIT) {
        if (length > region.limit) length = region.limit;
        else if (region.pad) padding = region.limit - length;
    }
    auto wordAt = [buffer](int32_t pos) {
        return static_cast<uint32_t>(buffer->words[static_cast<std::size_t>((pos / 16) % buffer->wordCount)]);
    };
    int32_t pos = region.start;
    const int32_t lead = pos % 16;
    if (lead != 0 && length > 0) {
        // Brings the position to a word boundary, or stops earlier in a short region: start 20 and
        // length 5 give lead 4, k = 5 and a right shift by 7.
        const int32_t k = length < 16 - lead ? length : 16 - lead;
        updateBits(engine, wordAt(pos) >> (16 - lead - k), k);
        pos += k;
        length -= k;
    }
    for (; length >= 16; length -= 16, pos += 16) updateWord(engine, wordAt(pos));
    if (length > 0) updateBits(engine, wordAt(pos) >> (16 - length), length);
    // With limit 100 and 80 bits written, padding is 20: two zero bytes here, then 4 single bits.
    for (; padding >= 8; padding -= 8) updateByte(engine, 0);
    updateBits(engine, 0, padding);
}

}  // namespace

std::unique_ptr<bitBufCrc> bitBufCrcCreate(bitBuf* buffer, uint16_t poly, uint16_t topBit, uint16_t init,
                                           int32_t width, int32_t regionCount) {
    std::unique_ptr<bitBufCrc> engine = zeroedRecord<bitBufCrc>();
    if (!engine || regionCount < 0 || width < 1 || width > 16) return nullptr;
    engine->buffer = buffer;
    engine->poly = poly;
    engine->topBit = topBit;
    engine->init = init;
    engine->width = width;
    engine->mask = static_cast<uint16_t>(0xFFFFu >> (16 - width));
    engine->regionCount = regionCount;
    if (regionCount > 0) {
        engine->regions = zeroedArray<bitBufCrcRegion>(regionCount);
        if (!engine->regions) return nullptr;
    }
    if (width == 16 && topBit == 0x8000u) {
        engine->table = zeroedArray<uint16_t>(256);
        if (!engine->table) return nullptr;
        // Each entry: the register after shifting the byte through it with zero input.
        for (uint32_t byte = 0; byte < 256; ++byte) {
            // The register serves as scratch here, so the reset has to come after this loop. For
            // byte 1, seven shifts move the bit to the top and the eighth feeds back, so entry 1
            // equals poly.
            engine->reg = static_cast<uint16_t>(byte << 8);
            updateBits(engine.get(), 0, 8);
            engine->table[byte] = engine->reg;
        }
    }
    bitBufCrcReset(engine.get());
    return engine;
}

void bitBufCrcReset(bitBufCrc* engine) {
    engine->reg = engine->init;
    for (int32_t i = 0; i < engine->regionCount; ++i) engine->regions[static_cast<std::size_t>(i)] = freeRegion;
}

void bitBufCrcStartRegion(bitBufCrc* engine, int32_t index, int32_t limit) {
    startRegion(engine, index, limit != BIT_BUF_CRC_NO_LIMIT && limit < 0 ? 0 : limit, 0);
}

void bitBufCrcStartPaddedRegion(bitBufCrc* engine, int32_t index, int32_t limit) {
    startRegion(engine, index, limit < 0 ? 0 : limit, 1);
}

void bitBufCrcEndRegion(bitBufCrc* engine, int32_t index) {
    bitBufCrcRegion& region = engine->regions[static_cast<std::size_t>(index)];
    // A free slot fails the start test, and a region already closed keeps its first end.
    if (region.start >= 0 && region.end == BIT_BUF_CRC_OPEN) region.end = bitBufGetWriteBitPos(engine->buffer);
}

int32_t bitBufCrcCountRegions(const bitBufCrc* engine) {
    int32_t count = 0;
    while (count < engine->regionCount && engine->regions[static_cast<std::size_t>(count)].start >= 0) ++count;
    return count;
}

int32_t bitBufCrcWriteMark(bitBufCrc* engine) {
    int32_t key = -128;
    const bitBuf* buffer = engine->buffer;
    // Steps past the negative keys outstanding, so that patching finds this mark and no other:
    // marks -128 and -127 lead to -126, and none leads to -128.
    for (int32_t i = 0; i < buffer->markCount; ++i)
        if (buffer->marks[i].key < 0) key = (buffer->marks[i].key > key ? buffer->marks[i].key : key) + 1;
    engine->markKey = key;
    return bitBufWriteMark(engine->buffer, key, 0, engine->width);
}

void bitBufCrcFinish(bitBufCrc* engine) {
    bitBufPatchMark(engine->buffer, engine->markKey, static_cast<uint32_t>(bitBufCrcValue(engine) & engine->mask));
}

uint16_t bitBufCrcValue(bitBufCrc* engine) {
    // Regions are read from the ring words, so the last, partly filled word must be merged first.
    bitBufFlushWord(engine->buffer);
    for (int32_t i = 0; i < engine->regionCount; ++i) {
        bitBufCrcRegion& region = engine->regions[static_cast<std::size_t>(i)];
        if (region.start < 0) continue;
        feedRegion(engine, region);
        // Freed once fed, so asking again does not count the same bits twice; the register itself
        // keeps its value until it is reset or set.
        region = freeRegion;
    }
    return engine->reg;
}

void bitBufCrcSetRegister(bitBufCrc* engine, uint16_t value) { engine->reg = value; }
