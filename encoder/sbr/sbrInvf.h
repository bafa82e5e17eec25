// The SBR inverse-filtering detector: per noise band, how strongly a decoder must whiten
// the patched high band (level 0..3), from the tonality of the original and of the patch.
#pragma once

#include "encoder/base/errorDescriptor.h"
#include "encoder/sbr/sbrEstimates.h"

#include <cstdint>
#include <memory>

inline constexpr int32_t SBR_INVF_HISTORY = 3;
inline constexpr int32_t SBR_INVF_THRESHOLDS = 4;

// Detection constants; the alternative set goes with the configuration's option flag.
struct sbrInvfParams {
    float patchedThresholds[SBR_INVF_THRESHOLDS];  // dB
    float highThresholds[SBR_INVF_THRESHOLDS];
    float energyThresholds[SBR_INVF_THRESHOLDS];
    float hysteresis;                              // dB
    int32_t matrix[5][5];                          // [patched region][high-band region]
    int32_t transientMatrix[5][5];
    int32_t energyOffsets[5];
};

struct sbrInvfBand {
    float history[4][SBR_INVF_HISTORY];  // mean high, mean patched, peak high, peak patched; oldest first
    float smoothed[4];
    float largestHigh, largestPatched;
    float meanEnergy;
};

struct sbrInvfDetector {
    int32_t peakCount;                   // largest per-band values averaged into a peak
    int32_t prevPatchedRegion[10];
    int32_t prevHighRegion[10];
    int32_t noiseTable[11];
    int32_t noiseBandCount;
    const sbrInvfParams* params;
    sbrInvfBand band[10];
};

const errorDescriptor* sbrInvfCreate(std::unique_ptr<sbrInvfDetector>* out, int32_t variant, const int32_t* noiseTable,
                                     int32_t noiseBandCount, int32_t alternativeSet);
// levels: out, one per noise band, over the estimates [first, end).
void sbrInvfDetect(sbrInvfDetector* detector, const sbrEstimates* estimates, int32_t first, int32_t end,
                   int32_t stopBand, int32_t frameFlag, int32_t* levels);
// The region of x among ascending thresholds: 0 below the first, n at or above the last.
int32_t sbrInvfRegion(float x, const float* thresholds, int32_t n);
