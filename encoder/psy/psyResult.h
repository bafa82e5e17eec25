// What the psychoacoustic model hands to the rate control, the noiseless coding and the
// frame writer for one stream: per channel element and per channel, with the channel's
// temporal noise shaping filters.
#pragma once

#include <cstdint>

// The channel's TNS filters as the frame writer sends them; window 0 only for long blocks.
struct tnsResult {
    int32_t nFilt[8];         // 0 or 1 filter in the window
    int32_t coefRes[8];       // bits per coefficient: 4 long, 3 short
    int32_t length[8];        // bands covered, counted down from the top
    int32_t order[8];
    int32_t direction[8];     // always 0 (upwards)
    int32_t coefCompress[8];  // 1 when every index fits one bit fewer
    int32_t coef[8][20];      // quantised coefficient indices
};

struct psyElementResult {
    int32_t commonWindow;     // 1 when the two channels share window sequence and grouping
    int32_t msMaskPresent;    // 0 no band mid/side, 1 some bands, 2 all coded bands
    int32_t msUsed[64];       // per band in grouped order, 1 = mid/side
    float peSmoothed;         // smoothed perceptual entropy per channel, kept by the rate control
    float stereoRatioWeight;  // 1.25 + 0.28 atan(0.37 (m - 6.5)) of the last mid/side decision
    float heldRatioWeight;    // the same measure of a mono core's stereo pair, before the core is coded
    float msBandShare;        // share of the examined bands coded mid/side
};

struct psyChannelResult {
    int32_t bandCount;            // long: the table's bands; short: groups x bands per window
    int32_t bandsActive;          // bands below the stream's bandwidth (long) or bandCount (short)
    int32_t bandsPerGroup;        // bandCount / number of window groups
    int32_t maxSfb;               // highest band holding a non-zero line, plus one
    int32_t windowSequence;
    int32_t windowShape;          // 1 for ONLY_LONG and LONG_STOP, 0 otherwise
    int32_t scaleFactorGrouping;  // one bit per short window after the first: 1 = same group
    int32_t swbOffset[65];        // first line of every band, grouped for short blocks; last 1024
    float bandEnergy[64];
    float bandThreshold[64];
    float spectrum[1024];         // grouped and interleaved for short blocks
    float bandMinSnr[64];         // minimum signal-to-noise ratio per band for this stream
    float bandPreEchoRatio[64];
    float totalEnergy;            // sum of the channel's window totals
    float totalEnergyMs;          // sum of the channel's mid or side window totals
    float bandSpreadEnergy[64];
    ::tnsResult tnsResult;        // the channel's TNS filters
};
