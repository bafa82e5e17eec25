// The core stream's bandwidth when it follows the perceptual entropy: a line in
// short-block units chosen per frame with hysteresis and snapped to allowed bandwidths.
#pragma once

#include <cstdint>

struct coreBandwidthControl {
    float lineWidth;   // Hz per short-block line
    int32_t minLine;
    int32_t maxLine;
    int32_t pendingLine;  // applied once, then 0
    int32_t stepUp;       // hysteresis in lines
    int32_t stepDown;
    float slope;
    float offset;
    float chosenBandwidth;  // Hz
    const float* allowedBandwidths;
    const int32_t* allowedCount;
};

// 0, or 1 when no parameter row matches the rate and channels, 2 when the allowed table
// or its count is missing, 3 when the count is below 1.
int32_t coreBandwidthInit(coreBandwidthControl* control, int32_t sampleRate, int32_t bitRate, int32_t channels,
                          float minBandwidth, const float* allowedBandwidths, const int32_t* allowedCount);

// Chooses this frame's bandwidth from the smoothed perceptual entropy of the core
// element; longLine becomes factor x shortLine.
void coreBandwidthUpdate(coreBandwidthControl* control, float peSmoothed, int32_t factor, int32_t allOnlyLong,
                         int32_t* longLine, int32_t* shortLine);
