// The framing of an element's embedded SBR payload in each stream: the bits of its
// extension (type field, optional check word and payload) that the core reserves.
#pragma once

#include "encoder/sbr/sbrPayloadInfo.h"

#include <cstdint>

struct sbrFrame {
    int32_t bits;      // type field, check word when present, payload
    int32_t padBits;   // always 0
    int32_t bitsCopy;
    int32_t zero[3];
};

// Fills the element's record of each stream (either may be null) and returns the bits
// of stream 1 and stream 2; both 0 without a payload.
void sbrFrameBits(sbrFrame* core, sbrFrame* enhanced, const sbrPayloadInfo* payload, int32_t* coreBits,
                  int32_t* enhancedBits);
