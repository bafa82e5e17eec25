// Stereo pre-processing: at low total rates a channel pair is mixed towards mono by a
// weight that follows the pair's width, loudness changes, bit demand and balance.
#pragma once

#include "encoder/psy/psyResult.h"
#include "encoder/quant/quantOut.h"
#include "encoder/interface/ruqcEncLayout.h"

#include <cstdint>
#include <memory>

struct stereoPreElement {
    int32_t active;
    float demandScale;
    float stepUp;            // largest attenuation rise per frame (dB)
    float stepDown;          // largest attenuation fall per frame (dB)
    float energy1, energy2;  // channel totals of the last frame
    float midEnergy, sideEnergy;
    float smoothedDemand;
    float smoothedSideMid;   // dB
    float previousWidth;     // dB
    float previousEnergy;
    float smoothedBalance;
    float rateFactor;
    float attenuation;       // dB
    float weight;            // W: 1 unchanged, 0 mono
    float balanceLimit;      // dB
};

struct stereoPre {
    std::unique_ptr<stereoPreElement> element[LAYOUT_MAX_ELEMENTS];  // null: no stage
    float attenuationOverride;  // non-zero replaces the computed attenuation
    float maxAttenuation;
    int32_t monoCore;           // stream 1 mono under a stereo last stream
    float widthLow, widthHigh;
    float sideMidLow, sideMidHigh;
    float demandLow, demandHigh, demandCap;
    float balanceLow, balanceHigh;
};

// 0 (with *out set only when some pair qualifies), or -1 on exhausted memory.
// layout is the last stream's with the frame bits of all streams in frameBits; ratio is
// the psychoacoustic configuration's ratio R.
int32_t stereoPreCreate(int32_t enabled, std::unique_ptr<stereoPre>* out, int32_t sampleRate, int32_t totalBitRate,
                        float ratio, const ruqcEncLayout& layout, int32_t monoCore);
// Mixes samples values of the two channels (stepping by stride) in place; W into weight.
int32_t stereoPreProcess(float* channel1, float* channel2, int32_t stride, const stereoPre* pre,
                         stereoPreElement* element, int32_t samples, float* weight);
void stereoPreUpdate(const psyChannelResult& channel1, const psyChannelResult& channel2,
                     const quantOutElement& coded, const stereoPre* pre, stereoPreElement* element,
                     float stereoRatioWeight, float msBandShare);
