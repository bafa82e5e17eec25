// The SBR noise-floor estimator: per noise envelope and band, how much noise a decoder must
// add to the patched high band so that its tonality matches the original's.
#pragma once

#include "encoder/base/errorDescriptor.h"
#include "encoder/sbr/sbrEstimates.h"
#include "encoder/sbr/sbrFrameGenerator.h"

#include <cstdint>
#include <memory>

inline constexpr int32_t SBR_NOISE_HISTORY = 4;

struct sbrNoiseFloorEstimator {
    float history[SBR_NOISE_HISTORY][10];  // oldest first
    int32_t noiseTable[11];
    float levelLimit;      // 2^(noiseFloorParam / 3)
    float weight;          // of the patched tonality: 1.0 with the alternative thresholds, else 0.25
    int32_t bandCount;     // 1..5
    int32_t bandsPerOctave;
    float bandFactors[5];  // 2^(v / 3) of the five factor exponents
    int32_t slotsPerFrame;
    int32_t invfThreshold; // inverse-filtering level up to which the patched tonality is ignored
};

// noiseTable: the noise band borders (bandCount + 1 of them).
const errorDescriptor* sbrNoiseCreate(std::unique_ptr<sbrNoiseFloorEstimator>* out, int32_t levelExponent,
                                      const int32_t* noiseTable, int32_t bandCount, int32_t bandsPerOctave,
                                      const int32_t factorExponents[5], int32_t slotsPerFrame, int32_t optionFlag,
                                      int32_t variant);
// levels: out, bandCount per noise envelope of info, as 6 - log2(level).
void sbrNoiseEstimate(sbrNoiseFloorEstimator* estimator, const sbrFrameInfo* info, float* levels,
                      const sbrEstimates* estimates, int32_t addHarmonic, int32_t firstEstimate, int32_t stopBand,
                      int32_t frameFlag, const int32_t* invfLevels);
