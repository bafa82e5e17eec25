// SBR HF adjustment of one channel: shapes the generated high band to the frame's decoded
// envelopes. Estimates the energy of the QMF samples, derives per-band gains from the
// envelope and noise floor, limits and boosts them per limiter band, blends them with the
// previous envelope's, and adds noise and sinusoids. Owns the channel's band tables.
#pragma once

#include "decoder/sbr/sbrErrorRecord.h"
#include "decoder/sbr/sbrFrameData.h"
#include "decoder/sbr/sbrFrequencyTables.h"

#include <cstdint>
#include <memory>

struct SbrEnvelopeAdjuster {
    // Per QMF band above k_x (index k - k_x).
    float gainHistory[SBR_HIGH_BANDS_MAX] = {};   // the last envelope's gains, unsmoothed
    float noiseHistory[SBR_HIGH_BANDS_MAX] = {};  // and its noise levels
    int32_t startup = 1;  // the next envelope starts its histories from its own gains
    float estimated[SBR_HIGH_BANDS_MAX] = {};
    float target[SBR_HIGH_BANDS_MAX] = {};
    float gain[SBR_HIGH_BANDS_MAX] = {};
    float noiseLevel[SBR_HIGH_BANDS_MAX] = {};
    float sineLevel[SBR_HIGH_BANDS_MAX] = {};
    int32_t sineMap[SBR_HIGH_BANDS_MAX] = {};
    int32_t previousSineMap[SBR_HIGH_BANDS_MAX] = {};
    int32_t sineMapKx = 0;  // the k_x the maps are indexed from
    // 0: the previous frame's transient sat at its end, so this frame's envelope 0 holds it.
    int32_t transientMemory = -1;
    int32_t slotRatio = 2;  // QMF slots per SBR time slot
    SbrFrequencyTables tables;
    int32_t noiseIndex = 0;  // into the noise table, 0..511
    int32_t sineIndex = 0;   // sinusoid phase, 0..3
};

// channels: synthesis QMF bands (64); qmfSlots per frame over sbrSlots gives the slot ratio.
const SbrErrorRecord* createSbrEnvelopeAdjuster(std::unique_ptr<SbrEnvelopeAdjuster>& out, SbrHeader* header,
                                                int32_t channels, int32_t qmfSlots, int32_t outputRate,
                                                int32_t sbrSlots);
// Rebuilds the band tables from the header (all but the limiter table), restarts the
// gain histories and the noise sequence, and carries the previous sine map over to the new
// k_x so that a sinusoid in the same QMF band continues.
const SbrErrorRecord* resetSbrEnvelopeAdjuster(SbrEnvelopeAdjuster* adjuster, SbrHeader* header, int32_t channels,
                                               int32_t outputRate);
void freeSbrEnvelopeAdjuster(std::unique_ptr<SbrEnvelopeAdjuster>& adjuster);

// re[n] and im[n]: the QMF slots from the HF adjustment offset on. QMF bands below
// codedBandLimit keep what the analysis gave them.
void adjustSbrEnvelope(SbrEnvelopeAdjuster* adjuster, const SbrFrameData* frame, float** re, float** im,
                       int32_t codedBandLimit);
