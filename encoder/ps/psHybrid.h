// The hybrid filterbank of the parametric stereo stage: the lowest QMF bands split into
// finer sub-bands by 13-tap complex-modulated filters, and merged again by summing them.
#pragma once

#include "encoder/base/errorDescriptor.h"
#include "encoder/ps/psTables.h"

#include <cstdint>
#include <memory>

// Hybrid filterbank state of one channel.
struct psHybrid {
    int32_t qmfBands;                       // QMF bands split
    int32_t slots;                          // per frame
    int32_t resolution[PS_HYBRID_QMF_BANDS];  // sub-bands of each QMF band
    int32_t historyLength;                  // taps - 1
    std::unique_ptr<float[]> workRe;        // history, then the frame's samples of one band
    std::unique_ptr<float[]> workIm;
    float historyRe[PS_HYBRID_QMF_BANDS][PS_HYBRID_HISTORY];  // last samples of each band
    float historyIm[PS_HYBRID_QMF_BANDS][PS_HYBRID_HISTORY];
};

// qmfBands 1..3, each split into 2, 4, 8 or 12 sub-bands (a 12-band split is accepted, but
// no filter exists for it: analysing such a band fails). *out owns the bank; it is null on
// failure.
const errorDescriptor* psHybridOpen(std::unique_ptr<psHybrid>* out, int32_t slots, int32_t qmfBands,
                                    const int32_t* resolutions);
// inRe/inIm: QMF slot rows; outRe/outIm: per slot the 16 hybrid bands. Output slot j is
// centred on input slot j: the filters read slots j - 6 .. j + 6, those before slot 6 from
// the history of the previous call. Null outputs only take the frame into the history.
const errorDescriptor* psHybridAnalyse(float* const* inRe, float* const* inIm, float* const* outRe,
                                       float* const* outIm, psHybrid* hybrid);
// QMF band i of each slot: the sum of its sub-bands.
void psHybridSynthesise(float* const* inRe, float* const* inIm, float* const* outRe, float* const* outIm,
                        const psHybrid* hybrid);
