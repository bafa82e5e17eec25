// The ADTS check word over regions of a finished frame.
#include "encoder/bitstream/adtsCrc.h"

namespace {

// Bytes a region of each type may contribute, counted from the byte holding its start.
constexpr int32_t regionByteLimit[ADTS_CRC_REGION_FREE] = {24, 24, 24, 24, 16, 7, 0};

// One step, most significant bit first: the generator is applied when the bit shifted out differs
// from the input bit. Register 0x8000 with input 0 and generator 0x8005 becomes 0x8005.
uint16_t feedBit(uint16_t reg, uint32_t bit, const adtsCrcTable& table) {
    const bool top = (reg & table.topBit) != 0;
    reg = static_cast<uint16_t>(reg << 1);
    return (top != (bit != 0)) ? static_cast<uint16_t>(reg ^ table.generator) : reg;
}

}  // namespace

void adtsCrcRegionsReset(adtsCrcRegions* regions) {
    for (adtsCrcRegion& region : regions->entry) region = {ADTS_CRC_REGION_FREE, 0, 0};
}

int32_t adtsCrcRegionBegin(adtsCrcRegions* regions, const bitBuf* buffer, int32_t type) {
    for (int32_t i = 0; i < ADTS_CRC_REGION_COUNT; ++i) {
        adtsCrcRegion& region = regions->entry[i];
        if (region.type != ADTS_CRC_REGION_FREE) continue;
        // The end starts equal to the start, so a region that is not closed contributes no bits.
        region = {type, bitBufGetBitCount(buffer), bitBufGetBitCount(buffer)};
        return i;
    }
    return -1;
}

void adtsCrcRegionEnd(adtsCrcRegions* regions, const bitBuf* buffer, int32_t index) {
    // The range check lets callers pass on the -1 of a full table without effect.
    if (index >= 0 && index < ADTS_CRC_REGION_COUNT) regions->entry[index].endBit = bitBufGetBitCount(buffer);
}

void adtsCrcTableInit(uint16_t generator, uint16_t initial, adtsCrcTable* table) {
    table->generator = generator;
    // Generator and top bit must be set before the loop, since feedBit reads both from this table.
    table->topBit = 0x8000;
    table->initial = initial;
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t reg = static_cast<uint16_t>(i << 8);
        for (int32_t step = 0; step < 8; ++step) reg = feedBit(reg, 0, *table);
        table->entry[i] = reg;
    }
}

void adtsCrcApply(uint8_t* frame, uint32_t length, const adtsCrcRegions* regions, const adtsCrcTable* table) {
    // A shorter frame has no bytes 7 and 8 to hold the word and is left unchanged.
    if (length < 9) return;
    uint16_t reg = table->initial;
    const int64_t frameBits = static_cast<int64_t>(length) * 8;
    for (const adtsCrcRegion& region : regions->entry) {
        if (region.type < 0 || region.type >= ADTS_CRC_REGION_FREE) break;
        // The limit counts from the start of the byte holding startBit: a header region (7 bytes)
        // starting at bit 60 may reach bit (7 + 7) x 8 = 112.
        const int64_t limitEnd = (region.startBit / 8 + regionByteLimit[region.type]) * int64_t{8};
        int64_t end = region.endBit < limitEnd ? region.endBit : limitEnd;
        if (end > frameBits) end = frameBits;
        for (int64_t bit = region.startBit; bit < end;) {
            const uint8_t byte = frame[bit / 8];
            // Aligned whole bytes use the table, which equals eight single steps; the rest goes
            // bit by bit. For bits 60 to 74, four single bits come first, then one table byte,
            // then three single bits.
            if (bit % 8 == 0 && end - bit >= 8) {
                reg = static_cast<uint16_t>((reg << 8) ^ table->entry[((reg >> 8) ^ byte) & 0xFF]);
                bit += 8;
                continue;
            }
            reg = feedBit(reg, (byte >> (7 - bit % 8)) & 1u, *table);
            ++bit;
        }
    }
    // Stored after the loop, so the regions are read as the frame stood before the word went in.
    frame[7] = static_cast<uint8_t>(reg >> 8);
    frame[8] = static_cast<uint8_t>(reg);
}
