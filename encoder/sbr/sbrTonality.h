// The SBR tonality analysis of one channel: per frame, how well a second-order predictor
// describes each QMF band (the tonality quota) and the sign pattern of its correlation,
// kept over five half-frame estimates; the patch layout a decoder will use; and the three
// detectors that run on them.
#pragma once

#include "encoder/base/errorDescriptor.h"
#include "encoder/sbr/sbrEstimates.h"
#include "encoder/sbr/sbrHarmonics.h"
#include "encoder/sbr/sbrInvf.h"
#include "encoder/sbr/sbrNoiseFloor.h"

#include <cstdint>
#include <memory>

inline constexpr int32_t SBR_MAX_PATCHES = 6;

struct sbrPatch {
    int32_t sourceStart, sourceEnd;
    int32_t targetStart, targetStartAfterGap;
    int32_t sourceOffset;  // even
    int32_t width;
};

struct sbrBandTables;

struct sbrTonality {
    int32_t invfEnabled;
    int32_t noiseStart;        // first estimate the noise-floor estimator uses
    int32_t invfStart;         // first estimate the inverse-filtering detector uses
    int32_t transientPending;  // a transient lies beyond the end of the previous frame's grid
    int32_t transientReach;    // border units added to a transient before it meets the grid's end
    int32_t quotaBands;        // min(QMF bands, k2)
    int32_t historyBlocks;     // estimates kept from earlier frames
    int32_t estimateCount;
    int32_t newBlocks;         // estimates per frame
    int32_t bands;
    int32_t slotsPerBlock;
    int32_t covLength;
    int32_t covStart;
    sbrEstimates estimates;    // quotas, signs, block energies, band means and source bands
    sbrPatch patch[SBR_MAX_PATCHES];
    int32_t gap;
    int32_t firstOffset;
    int32_t patchCount;
    std::unique_ptr<sbrHarmonicsDetector> harmonics;  // null without harmonic compensation
    std::unique_ptr<sbrNoiseFloorEstimator> noiseFloor;
    std::unique_ptr<sbrInvfDetector> invf;
};

// The settings the tonality object is built from.
struct sbrTonalitySetup {
    int32_t qmfFrameLength, borderSlots, slots, analysisSpan, qmfRate, bands;
    int32_t patchMode;
    int32_t noiseFloorParam;
    int32_t noiseBands;              // per octave, from the header
    const int32_t* noiseFloorFactors;  // five exponents
    int32_t harmonicCompensation;
    int32_t optionFlag;
    int32_t invfEnabled;
    int32_t variant;
    const sbrBandTables* tables;
};

const errorDescriptor* sbrTonalityCreate(std::unique_ptr<sbrTonality>* out, const sbrTonalitySetup& setup);
// One frame's quotas from the newest slots of the sub-band rows.
void sbrTonalityCorrelate(sbrTonality* tonality, float* const* real, float* const* imag);
// The patch layout for kx over the master table; fails when the source range cannot fill it.
const errorDescriptor* sbrPatchLayout(sbrTonality* tonality, int32_t patchMode, int32_t kx, const int32_t* master,
                                      int32_t masterBands, float bandWidthHz);
// Whether a transient affects this frame: one close to the grid's last border counts for
// the next frame instead.
int32_t sbrTonalityFrameFlag(sbrTonality* tonality, int32_t transientPosition, int32_t transientFlag,
                             int32_t lastBorder);
// The detectors on this frame's estimates: inverse-filtering levels, noise levels (per noise
// envelope and band), sinusoid flags and the envelope compensation.
void sbrTonalityAnalyseFrame(sbrTonality* tonality, int32_t* invfMode, float* noiseLevels, int32_t* sinePresent,
                             int32_t* sineFlags, int32_t* compensation, const sbrFrameInfo* info,
                             int32_t transientPosition, int32_t transientFlag, const int32_t* highTable,
                             int32_t highBands, int32_t harmonicsMode);
