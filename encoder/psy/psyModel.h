// The psychoacoustic model: per frame and channel element, the spectra, band energies and
// masking thresholds, window grouping, TNS and the mid/side decision, handed to both
// output streams (the last stream full band, the core stream cut to its bandwidth).
#pragma once

#include "encoder/psy/coreBandwidth.h"
#include "encoder/psy/psyConfig.h"
#include "encoder/psy/psyResult.h"
#include "encoder/tns/tns.h"
#include "encoder/filterbank/transientDetector.h"

#include <cstdint>

// The channel's input delay line holds the newest PSY_DELAY_LENGTH samples, the oldest
// first; each frame's 1024 new samples are written from PSY_DELAY_NEWEST on.
inline constexpr int32_t PSY_DELAY_LENGTH = 2624;
inline constexpr int32_t PSY_DELAY_NEWEST = 1600;

// Energy and threshold of bands that no stage may spend bits on.
inline constexpr float PSY_LONG_SILENT_THRESHOLD = 3.4028235e38f;
inline constexpr float PSY_SHORT_SILENT_THRESHOLD = 3.4028233e36f;

struct psyChannelWork {
    float spectrum[1024];       // eight windows of 128 for EIGHT_SHORT, interleaved by group once grouped
    float delayLine[PSY_DELAY_LENGTH];
    transientState transient;
    float prevThreshold[64];    // pre-echo memory: thresholds of the previous block
    float bandThreshold[128];   // eight windows of 16 band slots for short blocks
    float bandEnergy[128];
    float windowEnergySum[8];   // entry 0 for long blocks
    float bandEnergyMs[128];    // channel 0: mid energy; channel 1: side energy
    float windowEnergySumMs[8];
    float bandPreEchoRatio[128];
    float bandSpreadEnergy[128];
    int32_t isLfe;
    // The coded band layout of the frame, set once the bands are grouped.
    int32_t bandCount;
    int32_t bandsActive;
    int32_t maxSfb;
    int32_t swbOffset[65];
    float bandMinSnrCore[64];
    float bandMinSnrEnh[64];
};

struct psyModel {
    psyTuning config[2][2];      // per element: long blocks, short blocks
    psyChannelWork* channel[2];  // by channel of the last stream
    tnsWork* tnsChannel[2];
    tnsWork* tnsWorkMid;         // present when the core is mono under a stereo enhancement
    float* scratch;              // 1024 floats
    int32_t bandwidthFollowsPe;
    coreBandwidthControl* bandwidthControl;
};

// One element of a stream as the model sees it.
struct psyElementLayout {
    int32_t channels;      // 1 or 2
    int32_t firstChannel;  // index of its first channel in the stream
    int32_t bitRate;       // bit/s
    int32_t kind;          // 0 single channel, 1 channel pair, PSY_ELEMENT_LFE
};
inline constexpr int32_t PSY_ELEMENT_LFE = 3;

struct psyStreamLayout {
    int32_t elementCount;
    psyElementLayout element[2];
    int32_t bitRate;  // the stream's, bit/s
};

// The core bandwidth that follows the perceptual entropy; no configuration enables it.
struct psyDynamicBandwidth {
    int32_t enable;
    float minBandwidth;
    const float* allowedBandwidths;
    const int32_t* allowedCount;
};

// Sets up every element of the last stream: both tunings with their TNS configurations,
// and each channel's delay line, block switching and pre-echo memory. bandwidths[s] holds
// stream s's long and short bandwidth per element; dynamic may be null. Returns 0, or the
// first failure.
int32_t psyElementInit(psyModel* model, int32_t sampleRate, const psyStreamLayout* layouts, int32_t tnsEnableMask,
                       float (*bandwidths)[4], int32_t sbrActive, int32_t independentChannels, int32_t optionWord,
                       const psyDynamicBandwidth* dynamic, int32_t streamCount, int32_t monoCoreStereoEnh,
                       int32_t parametricStereo);

// One frame of one element. coreChannels and lastChannels are the element's channel
// counts in the first and in the last stream; config is the element's long and short
// tuning. With one stream the enhanced outputs are not touched. Returns 0.
int32_t psyMain(int32_t coreChannels, int32_t lastChannels, psyChannelWork* const* channels, tnsWork* const* tnsWorks,
                tnsWork* tnsWorkMid, psyTuning* config, psyChannelResult* coreOut, psyElementResult* coreElement,
                psyChannelResult* enhOut, psyElementResult* enhElement, float* scratch, int32_t bandwidthFollowsPe,
                coreBandwidthControl* bandwidthControl, int32_t streamCount);

// energies[b] = sum of x^2 over band b, *total = their sum.
void psyBandPower(const float* spectrum, const int32_t* offsets, int32_t count, float* energies, float* total);
// mid[b] = sum (L+R)^2 / 4, side[b] = sum (L-R)^2 / 4, with their totals.
void psyMidSidePower(const float* left, const float* right, const int32_t* offsets, int32_t count, float* mid,
                     float* midTotal, float* side, float* sideTotal);
// Spreads values upwards (v[b] = max(v[b], up[b] v[b-1])), then downwards.
void psySpreadBands(int32_t count, const float* down, const float* up, float* values);
