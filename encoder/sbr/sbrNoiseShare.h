// The share of a band that a decoder plays as noise, as the encoder sends it: a real
// synthesis keeps half of the random-phase noise a decoder adds, so the level goes out
// doubled and the envelope raised to carry it.
#pragma once

#include "encoder/sbr/sbrBandTables.h"
#include "encoder/sbr/sbrEnvelope.h"
#include "encoder/sbr/sbrFrameGenerator.h"

#include <cstdint>

// One channel's noise in one frame, as sent.
struct sbrNoiseShare {
    float levels[SBR_NOISE_VALUES];  // 6 - log2(level), per noise envelope and band
    bool firstEnvelopeNoiseFree;     // the previous frame's transient fell on its end
};

// The noise levels to send for estimated ones (as 6 - log2(level)): twice the level.
void sbrNoiseShareLevels(const float* estimated, float* sent, int32_t count);

// The factor on a band's energy that keeps the decoder's copies at the share they had
// before the noise went out doubled: (1 + Q) / (1 + Q / 2), Q as quantised; 1 in an
// envelope the decoder adds no noise to. lowBorder: the band's first QMF band.
float sbrNoiseShareGain(const sbrNoiseShare& share, const sbrFrameInfo& info, const sbrBandTables& tables,
                        int32_t envelope, int32_t lowBorder);
