// The per-frame tonality estimates the SBR detectors share: quota and sign rows per QMF
// band, oldest estimate first, and the patch's source band of every QMF band.
#pragma once

#include <cstdint>

inline constexpr int32_t SBR_MAX_ESTIMATES = 5;
inline constexpr int32_t SBR_QMF_MAX_BANDS = 64;

struct sbrEstimates {
    float quota[SBR_MAX_ESTIMATES][SBR_QMF_MAX_BANDS];    // prediction gain of each band, 0 and up
    int32_t sign[SBR_MAX_ESTIMATES][SBR_QMF_MAX_BANDS];   // +1 or -1
    float blockEnergy[SBR_MAX_ESTIMATES];                 // summed energy of each estimate block
    float bandMean[SBR_QMF_MAX_BANDS];                    // mean energy of this frame's new blocks
    int32_t sourceBand[SBR_QMF_MAX_BANDS];                // band a decoder copies there; -1 in a gap
};
