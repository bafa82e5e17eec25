// Temporal noise shaping: per long block or short window, a prediction across frequency
// whose quantised lattice filter flattens the time envelope of the quantisation noise.
#pragma once

#include "encoder/psy/psyConfig.h"
#include "encoder/psy/psyResult.h"
#include "encoder/tns/tnsConfig.h"

#include <cstdint>

// The analysis of one long block (window 0) or short window.
struct tnsWindowWork {
    int32_t filterWanted;  // 1 when the prediction gain lies above the threshold
    float parcor[20];      // reflection coefficients; dequantised once the filter is applied
    float predictionGain;
};

// Rewritten for every block; nothing carries over to the next frame.
struct tnsWork {
    tnsWindowWork window[8];
    float bandFactor[512];  // threshold factor per band: 128 long, or 64 per short window
    int32_t mismatchFlag;   // second channel of a pair: its filter differs from the first's
};

// Fills `out` for the layout's block type. bandLimit -1 is none; enable 0 keeps TNS off.
// Returns 0, or 1 when no parameter set matches the rate per channel and channel count.
int32_t tnsConfigInit(int32_t elementBitRate, int32_t sampleRate, int32_t channels, int32_t blockType,
                      tnsConfig* out, const psyTuning& layout, int32_t bandLimit, int32_t enable);

// w[i] = exp(-0.5 (c (i + 1/2))^2), c = sampleRate pi 0.001 lagWidth / lines.
void tnsLagWindow(float* window, int32_t count, float sampleRate, int32_t lines, float lagWidth);

// Decides whether block `windowIndex` wants a filter from its lines (`spectrum`, 1024 or
// 128 lines) and band energies. Resets the block's threshold factors and the mismatch flag.
void tnsDetect(const tnsConfig& config, tnsWork* work, int32_t windowIndex, int32_t windowSequence,
               const float* spectrum, float* scratch, const psyTuning& layout, const float* bandEnergy);

// Quantises (when writeResult) and applies the block's filter to `spectrum` in place, sets
// the threshold factors and, when writeResult, the window's entries of `result`. Without
// writeResult the filter already quantised by an earlier call is applied unchanged.
// Returns 1 when the spectrum was filtered.
int32_t tnsApply(tnsResult* result, tnsWork* work, const tnsConfig& config, float* spectrum, float* scratch,
                 const psyTuning& layout, const float* bandEnergy, int32_t windowIndex, int32_t windowSequence,
                 int32_t writeResult);

// The second channel of a pair takes the first's decision and coefficients when their
// gains lie within 3 %; otherwise, when either wants a filter, its mismatch flag is set.
void tnsPairSync(tnsWork* second, const tnsWork& first, int32_t order, int32_t windowIndex);

// thresholds[b] *= factors[b] when a filter is wanted.
void tnsScaleThresholds(const float* factors, int32_t filterWanted, float* thresholds, int32_t count);

