// What the psychoacoustic model needs that depends only on the configuration: the
// bandwidth of a stream and, per element and block type, the band layout with its Bark
// values, thresholds in quiet, spreading, minimum SNRs and band limits.
#pragma once

#include "encoder/tns/tnsConfig.h"

#include <cstdint>

// Block type of short windows; every other type is long.
inline constexpr int32_t PSY_BLOCK_SHORT = 2;

struct psyTuning {
    int32_t bandCount;
    int32_t bandsBelowLowpass;
    int32_t bandsBelowLfeLimit;   // 0 for short blocks
    int32_t bandsBelowCoreLimit;
    int32_t bandsBelowEnhLimit;
    int32_t swbOffset[65];        // last entry 1024 (long) or 128 (short)
    float bandBark[128];
    float bandQuietThreshold[128];
    float maxAllowedIncrease;     // pre-echo control
    float minRemaining;
    int32_t lowpassLine;          // first line removed after the transform
    int32_t highpassLines;        // lines removed at the bottom
    int32_t lfeLowpassLine;
    int32_t coreBandwidthLine;    // first line above the core stream's bandwidth
    int32_t enhBandwidthLine;     // first line above the last stream's bandwidth
    float maxBandwidth;
    float sampleRate;
    float maxThreshold;
    float thresholdRatio;
    float spreadThrDown[128];
    float spreadThrUp[128];
    float spreadNrgDown[128];
    float spreadNrgUp[128];
    float bandMinSnrCore[64];
    float bandMinSnrEnh[64];
    tnsConfig tnsChannel;         // the channels' own filters
    tnsConfig tnsMid;             // the mid signal of a mono core under a stereo enhancement
    int32_t independentChannels;  // 1: no common window, no mid/side
};

// The Bark value of a frequency in Hz, in the model's own formula.
float psyBark(float frequency);

// Band starts of a block type (PSY_BLOCK_SHORT or any long type) into offsets[0..count];
// 1 when the rate has no band table.
int32_t psyBandOffsets(int32_t sampleRate, int32_t blockType, int32_t* offsets, int32_t* count);

// Long and short bandwidth per element (2 floats each) of one stream of `channels`
// channels: the requested ones when all are set, else the table's bandwidth for the
// stream's rate per channel, at most sampleRate / 2. 1 when the rate is off the table.
int32_t bandwidthSelect(float* bandwidths, const float* requested, int32_t elementCount, int32_t streamBitRate,
                        int32_t sampleRate, int32_t channels);

// One block type's record (rates in bit/s per channel, bandwidths in Hz). 1 when the
// rate has no band table.
int32_t psyTuningInit(int32_t coreRate, int32_t totalRate, int32_t sampleRate, float bwCore, float bwEnh,
                      int32_t streamCount, float bwMax, int32_t blockType, int32_t independentChannels,
                      int32_t optionWord, psyTuning* out);

// Band upper edges (Hz) around a frequency in one layout: the first edge at or above it,
// the edge before that (0 below the first) and the edge after it (the same at the top).
// Above every edge, all three are the last edge.
struct psyBandEdges {
    float at;
    float below;
    float above;
};

// The edges around `frequency` in the long and the short layout; 1 when the rate has no
// band table.
int32_t bandEdgesAround(int32_t sampleRate, float frequency, psyBandEdges* longEdges, psyBandEdges* shortEdges);
