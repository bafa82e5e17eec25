// Scalefactor estimation of one channel: a scalefactor per coded band from its energy,
// threshold and form factor, a small gain search against the quantisation error, and in
// the full mode an energy-preserving decrease and three passes that trade scalefactor
// bits and estimated entropy against the error; then the global gain.
#pragma once

#include "encoder/psy/psyResult.h"
#include "encoder/quant/quantOut.h"

#include <cstdint>

constexpr int32_t SCF_LARGEST = 95;   // largest estimate
constexpr int32_t SCF_SPREAD = 60;    // largest distance from a channel's smallest scalefactor

// How far the estimation goes.
constexpr int32_t SCF_MODE_ESTIMATE = 0;  // scalefactors and global gain only
constexpr int32_t SCF_MODE_SEARCH = 1;    // also quantises each band and searches its gain
constexpr int32_t SCF_MODE_FULL = 2;      // also the energy-preserving decrease and the passes

// The arguments of one channel besides its psychoacoustic result and output record.
struct scfChannelInput {
    const float* formFactor;    // 64, per band
    const float* activeLines;   // 64, per band
    const float* log2Energy;    // 64, the rate control's log2 of each band's weighted energy
};

struct scfSettings {
    int32_t mode;
    int32_t smoothing;          // non-zero runs the energy-preserving decrease
    float lowestEnergyFactor;   // L: the share of a band's energy its decrease must keep
    float rateFactor;           // the element's average tonality, 1 without SBR
};

// Estimates one channel into out (scalefactors relative to the global gain, the global
// gain and, from mode 1, the quantised values with their signs).
void scfEstimate(const psyChannelResult& channel, const scfChannelInput& input, const scfSettings& settings,
                 quantOutChannel* out);

void scfEstimateChannels(const psyChannelResult* const* channels, quantOutChannel* const* outs,
                         const scfChannelInput* inputs, int32_t channelCount, const scfSettings& settings);

// Of a step offset o, the steps that a scalefactor decrease d makes up for.
int32_t scfOffsetSteps(int32_t decrease, int32_t offset);

// Tries a band's gain around its estimate: returns the chosen scalefactor; its quantised
// values (signed) in quant, its error in distortion and the bound of further decreases.
int32_t scfSearchGain(const float* values, const float* pow34, int32_t* quant, int32_t* scratch, int32_t width,
                      float threshold, int32_t estimate, int32_t lowest, float* distortion, int32_t* bound,
                      int32_t largest);
