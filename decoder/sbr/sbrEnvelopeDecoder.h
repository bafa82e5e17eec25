// Turning a frame's parsed envelope and noise deltas into energies and noise floor levels:
// delta decoding against the previous frame, the range check, timing compensation after a
// discontinuity, concealment of unusable frames, dequantisation and level/balance coupling.
#pragma once

#include "decoder/sbr/sbrFrameData.h"

#include <cstdint>

// What a channel keeps of its previous frame, in the quantised domain.
struct SbrPrevData {
    float envelope[SBR_HIGH_BANDS_MAX];  // last decoded value per high-resolution band
    int32_t ampRes;
    float noise[SBR_NOISE_BANDS_MAX];    // last noise envelope per noise band
    int32_t coupling;
    int32_t frameError;
};

void clearSbrPrevData(SbrPrevData* previous);
void initSbrFrameData(SbrFrameData* data, int32_t lowBands, int32_t highBands, int32_t dequantFactor, int32_t slots);

// second and secondPrevious are null for a single channel.
void decodeSbrData(SbrFrameData* first, SbrPrevData* firstPrevious, SbrFrameData* second,
                   SbrPrevData* secondPrevious);

// The steps of one channel, for decodeSbrData and its tests. other: the memory of the
// other channel of a pair, or null.
void decodeSbrEnvelope(SbrFrameData* data, SbrPrevData* previous, const SbrPrevData* other);
void decodeSbrNoise(SbrFrameData* data, SbrPrevData* previous);
void accumulateSbrEnvelope(SbrFrameData* data, SbrPrevData* previous);
bool checkSbrEnvelope(const SbrFrameData* data, SbrPrevData* previous);
void compensateSbrTiming(SbrFrameData* data);
void concealSbrFrame(SbrFrameData* data, const SbrPrevData* previous);
void dequantSbrEnvelope(SbrFrameData* data);
void unmapSbrCoupling(SbrFrameData* level, SbrFrameData* balance);
