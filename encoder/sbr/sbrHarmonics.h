// The SBR missing-harmonics detector: high-band sinusoids that patching the low band cannot
// reproduce, followed across estimates by guides, cleaned up against neighbours and steep
// spectral edges, and the envelope compensation their neighbours need.
#pragma once

#include "encoder/base/errorDescriptor.h"
#include "encoder/sbr/sbrEstimates.h"
#include "encoder/sbr/sbrFrameGenerator.h"

#include <cstdint>
#include <memory>

// Defines the thresholds and the per-channel memory of the detector, and its two entry points.
// sbrHarmCreate sizes the history and selects a parameter set; sbrHarmDetect then reads and
// updates the record on each call. Rows of the history arrays are estimates in time order, and
// columns are bands.
inline constexpr int32_t SBR_HARM_BANDS = 48;

struct sbrHarmParams {
    int32_t transientDistance;     // slots
    float diffThreshold;
    float diffGuideFloor;
    float tonalityThreshold;
    // Lowest limit a tonality guide can reach, and also the guide given to a band whose difference
    // track ends.
    float tonalityGuideFloor;
    float patchedFlatnessThreshold;
    float highFlatnessThreshold;
    float highGuideDecay;
    float diffGuideDecay;
    // Relative drop over two QMF bands, from 0 for none to 1 for complete.
    float edgeDrop;
    float edgeDropBelow;
    float edgeFlatnessAbove;
    int32_t compensationLimit;
};

struct sbrHarmonicsDetector {
    int32_t bandCount;             // high-resolution bands
    int32_t sampleRate;
    // Final flags of the last frame; they decide which bands may go on when new detections are not
    // allowed.
    int32_t prevResult[SBR_HARM_BANDS];
    int32_t prevTransientFlag;
    int32_t prevNewDetect;
    int32_t prevTransientPos;
    int32_t transientOffset;       // 4
    int32_t keptEstimates;         // E - 2
    int32_t estimates;             // E
    int32_t newEstimates;          // 2
    int32_t slotsPerFrame;
    int32_t prevCompensation[SBR_HARM_BANDS];
    int32_t detection[SBR_MAX_ESTIMATES][SBR_HARM_BANDS];
    float difference[SBR_MAX_ESTIMATES][SBR_HARM_BANDS];
    float flatHigh[SBR_MAX_ESTIMATES][SBR_HARM_BANDS];
    float flatPatched[SBR_MAX_ESTIMATES][SBR_HARM_BANDS];
    // Points to a constant set, not owned.
    const sbrHarmParams* params;
    // One extra row: estimate i reads row i and writes row i + 1. Row 0 carries the guides between
    // frames, and 0 means no guide.
    float guideDiff[SBR_MAX_ESTIMATES + 1][SBR_HARM_BANDS];
    float guideHigh[SBR_MAX_ESTIMATES + 1][SBR_HARM_BANDS];
    int32_t guideDetected[SBR_MAX_ESTIMATES + 1][SBR_HARM_BANDS];
};

const errorDescriptor* sbrHarmCreate(std::unique_ptr<sbrHarmonicsDetector>* out, int32_t frameLength,
                                     int32_t sampleRate, int32_t bandCount, int32_t estimates, int32_t kept,
                                     int32_t newEstimates, int32_t variant);
// bandTable: the high-resolution borders (bandCount + 1).
void sbrHarmDetect(sbrHarmonicsDetector* detector, const sbrEstimates* estimates, const sbrFrameInfo* info,
                   int32_t transientPosition, int32_t transientFlag, int32_t* addHarmonic, int32_t* flags,
                   const int32_t* bandTable, int32_t bandCount, int32_t stopBand, int32_t* compensation);
