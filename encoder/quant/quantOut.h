// The quantised output of one stream and frame: per channel the quantised values, the
// largest value and scalefactor of every band, the global gain and the section data; per
// element its bit figures; for the stream its frame bits, fill results and ADTS header.
#pragma once

#include "encoder/bitstream/adtsHeader.h"
#include "encoder/interface/ruqcEncLayout.h"
#include "encoder/noiseless/sectionData.h"

#include <cstdint>

constexpr int32_t QUANT_MAX_CHANNELS = 2;
constexpr int32_t QUANT_LINES = 1024;

struct quantOutChannel {
    int32_t quant[QUANT_LINES];              // grouped order for short blocks
    int32_t maxQuant[SECTION_MAX_BANDS];     // largest absolute value per band
    int32_t scalefactor[SECTION_MAX_BANDS];
    int32_t globalGain;
    int32_t scaleFactorGrouping;
    int32_t windowShape;
    ::sectionData sectionData;
};

struct quantOutElement {
    int32_t sideInfoBits;
    int32_t bitsUsed;
    float peUsed;
    int32_t sbrPayloadBits;
    int32_t sbrBitEstimate;
    float peExtra;
};

struct quantOut {
    quantOutChannel channel[QUANT_MAX_CHANNELS];
    quantOutElement element[LAYOUT_MAX_ELEMENTS];
    int32_t bitsInFrame;
    adtsHeader header;
    int32_t fillBits;
    int32_t alignBits;
    int32_t excessFillBits;
};
