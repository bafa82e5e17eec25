// The temporal noise shaping settings of one element, block type and use (the channels'
// own filters, or the mid signal of a mono core under a stereo enhancement).
#pragma once

#include <cstdint>

// The parameter set chosen by bit rate and channel count.
struct tnsParams {
    float gainThreshold;        // prediction gain above which a filter is used
    int32_t analysisStartFreq;  // Hz
    int32_t analysisStopFreq;   // Hz
    int32_t thresholdMode;      // 1: lower thresholds below the filter; 2: raise them above it
    float lagWidth;             // width of the Gaussian lag window
};

struct tnsConfig {
    int32_t active;     // 1 when TNS may be used
    int32_t maxBandSr;  // largest TNS band for the sample rate
    int32_t lpcOrder;   // 12 long, 5 short
    int32_t startFreq;  // Hz
    int32_t coefBits;   // 4 long, 3 short
    tnsParams params;
    float lagWindow[21];
    int32_t startBand;
    int32_t startLine;
    int32_t maxBand;
    int32_t maxLine;
    int32_t analysisStartBand;
    int32_t analysisStartLine;
    int32_t analysisStopBand;
    int32_t analysisStopLine;
    int32_t lowFactorBand;   // band of 380 Hz
    int32_t highFactorBand;  // band of 2600 Hz
    int32_t topBand;         // band of the frequency of maxLine
    int32_t adaptiveStart;   // 1: the filter may start higher where it would amplify noise
    float orderPenalty;      // per order, against the log prediction error
};
