// The ADTS check word: regions of the frame's bits that it covers, the byte table of its
// 16-bit generator, and the computation over the finished frame bytes.
#pragma once

#include "encoder/bitstream/bitBuf.h"

#include <cstdint>

constexpr int32_t ADTS_CRC_REGION_COUNT = 10;
// Region types; a type limits the bytes that the region contributes.
constexpr int32_t ADTS_CRC_REGION_HEADER = 5;
constexpr int32_t ADTS_CRC_REGION_FREE = 7;

struct adtsCrcRegion {
    int32_t type;
    int32_t startBit;  // the buffer's bit count when the region opened
    int32_t endBit;    // ... and when it closed
};

struct adtsCrcRegions {
    adtsCrcRegion entry[ADTS_CRC_REGION_COUNT];
};

struct adtsCrcTable {
    uint16_t generator;
    uint16_t topBit;
    uint16_t initial;
    uint16_t entry[256];
};

void adtsCrcRegionsReset(adtsCrcRegions* regions);
// Opens the first free entry at the buffer's bit count; returns its index, -1 when none.
int32_t adtsCrcRegionBegin(adtsCrcRegions* regions, const bitBuf* buffer, int32_t type);
void adtsCrcRegionEnd(adtsCrcRegions* regions, const bitBuf* buffer, int32_t index);

// Entry i: the register after shifting i x 256 through eight steps of the generator.
void adtsCrcTableInit(uint16_t generator, uint16_t initial, adtsCrcTable* table);

// Runs the check word over the regions' bits of the frame (entries in order up to the
// first free one) and stores it in bytes 7 (high) and 8 (low).
void adtsCrcApply(uint8_t* frame, uint32_t length, const adtsCrcRegions* regions, const adtsCrcTable* table);
