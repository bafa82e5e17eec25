// The quantisation of one channel element of a stream: rate control, scalefactor
// estimation, then a coarser global gain until each channel fits its bits; and the
// residual of the enhanced stream against the decoded core when two streams are made.
#pragma once

#include "encoder/psy/psyModel.h"
#include "encoder/psy/psyResult.h"
#include "encoder/quant/quantOut.h"
#include "encoder/quant/rateControl.h"
#include "encoder/sbr/sbrPayloadInfo.h"

#include <cstdint>
#include <memory>

// 0, or 1 with nothing allocated.
int32_t quantOutCreate(std::unique_ptr<quantOut>* out, int32_t channels, int32_t elements);

// Quantises every band below maxSfb of every group at globalGain - scalefactor.
void quantBands(int32_t bandCount, int32_t maxSfb, int32_t bandsPerGroup, const int32_t* swbOffset,
                const float* spectrum, int32_t globalGain, const int32_t* scalefactor, int32_t* quant);
// Largest |q| of each band below maxSfb into maxQuant; returns the largest of all.
int32_t quantMaxPerBand(int32_t bandCount, int32_t maxSfb, int32_t bandsPerGroup, const int32_t* swbOffset,
                        const int32_t* quant, int32_t* maxQuant);

// The largest global gain: at it the first coded band's absolute scalefactor reaches the
// top of its 8-bit field and the estimation's largest scalefactor.
constexpr int32_t QUANT_LARGEST_GLOBAL_GAIN = 95;

struct quantElementInput {
    int32_t channels;
    psyChannelResult* psy[2];
    psyElementResult* element;
    quantOutChannel* out[2];
    quantOutElement* outElement;
    int32_t sbrPayloadBits;
    int32_t staticBits;
    int32_t averageBits;
    int32_t availableElementBits;
    int32_t maxElementBits;
    int32_t qualityMode;
    int32_t isLastStream;
    const sbrPayloadInfo* sbr;  // or null
};

// One element of one stream; returns 0.
int32_t quantElement(rateState* state, elementRateState* rates, const quantElementInput& input);

// Two psychoacoustic channel records in which the residual's mid/side decision runs.
struct residualWork {
    psyChannelWork pair[2];
};

// Turns the enhanced stream's spectra into the residual against the decoded core element.
void enhancementResidual(const elementRateState& corePe, psyChannelResult* const* enhanced,
                         const psyChannelResult* const* core, psyElementResult* enhancedElement,
                         const quantOutChannel* const* coreOut, int32_t coreChannels, int32_t enhancedChannels,
                         quantOutElement* coreElement, residualWork* work);
