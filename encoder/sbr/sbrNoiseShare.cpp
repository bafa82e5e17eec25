// The noise share as sent; see the header.
#include "encoder/sbr/sbrNoiseShare.h"

#include <cmath>

void sbrNoiseShareLevels(const float* estimated, float* sent, int32_t count) {
    // One step of the noise quantiser is a factor of two in level.
    for (int32_t i = 0; i < count; ++i) sent[i] = estimated[i] - 1.0f;
}

float sbrNoiseShareGain(const sbrNoiseShare& share, const sbrFrameInfo& info, const sbrBandTables& tables,
                        int32_t envelope, int32_t lowBorder) {
    // The decoder leaves noise out of the envelope that starts at a transient, and out of a
    // frame's first when the transient closed the frame before.
    const bool transientHere = info.transientEnvelope > 0 && envelope == info.transientEnvelope;
    if (transientHere || (envelope == 0 && share.firstEnvelopeNoiseFree)) return 1.0f;
    const bool second = info.noiseEnvelopes > 1 && info.borders[envelope] >= info.noiseBorders[1];
    int32_t band = 0;
    while (band + 1 < tables.noiseBandCount && lowBorder >= tables.noiseTable[band + 1]) ++band;
    const float sent = share.levels[(second ? tables.noiseBandCount : 0) + band];
    const float q = std::exp2(6.0f - static_cast<float>(sbrNoiseValue(sent)));
    return (1.0f + q) / (1.0f + 0.5f * q);
}
