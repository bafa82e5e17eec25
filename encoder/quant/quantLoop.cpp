// The quantisation loop of an element and the records it fills.
#include "encoder/quant/quantLoop.h"

#include "encoder/base/sbrStageAlloc.h"
#include "encoder/quant/quantPrimitives.h"
#include "encoder/quant/scfEstimate.h"

#include <algorithm>
#include <cmath>

namespace {

// A channel with a larger magnitude is requantised at a higher gain even when its bits fit.
constexpr int32_t QUANT_LARGEST_VALUE = 8191;

// Counts the channel's bits as it stands into its section data.
int32_t channelBits(sectionWork* counter, const psyChannelResult& psy, quantOutChannel* q, int32_t* maxQ) {
    *maxQ = quantMaxPerBand(psy.bandCount, psy.maxSfb, psy.bandsPerGroup, psy.swbOffset, q->quant, q->maxQuant);
    // The band maxima passed here must belong to the current lines, which is why they are
    // refreshed just before.
    return sectionCountBits(counter, q->quant, q->maxQuant, q->scalefactor, psy.windowSequence, psy.bandCount,
                            psy.maxSfb, psy.bandsPerGroup, psy.swbOffset, &q->sectionData);
}

}  // namespace

int32_t quantOutCreate(std::unique_ptr<quantOut>* out, int32_t channels, int32_t elements) {
    // A rejected argument leaves *out untouched, whereas a failed allocation leaves it null. Both
    // return 1.
    if (out == nullptr || channels < 1 || channels > QUANT_MAX_CHANNELS || elements < 1 ||
        elements > LAYOUT_MAX_ELEMENTS) {
        return 1;
    }
    *out = zeroedRecord<quantOut>();
    return *out ? 0 : 1;
}

void quantBands(int32_t bandCount, int32_t maxSfb, int32_t bandsPerGroup, const int32_t* swbOffset,
                const float* spectrum, int32_t globalGain, const int32_t* scalefactor, int32_t* quant) {
    // bandsPerGroup must be positive, or the loop would not advance.
    for (int32_t group = 0; group < bandCount; group += bandsPerGroup) {
        for (int32_t band = group; band < group + maxSfb; ++band) {
            const int32_t first = swbOffset[band];
            // Only the difference matters: a global gain of 150 with a scalefactor of 10 quantises
            // at 140. Raising the global gain by one therefore moves each band by one step.
            quantSpectrum(globalGain - scalefactor[band], swbOffset[band + 1] - first, &spectrum[first], &quant[first]);
        }
    }
}

// Returns the largest magnitude of the channel and fills maxQuant for the bands below maxSfb;
// entries above that in a group keep their old values.
int32_t quantMaxPerBand(int32_t bandCount, int32_t maxSfb, int32_t bandsPerGroup, const int32_t* swbOffset,
                        const int32_t* quant, int32_t* maxQuant) {
    int32_t largest = 0;
    for (int32_t group = 0; group < bandCount; group += bandsPerGroup) {
        for (int32_t band = group; band < group + maxSfb; ++band) {
            int32_t m = 0;
            for (int32_t i = swbOffset[band]; i < swbOffset[band + 1]; ++i) m = std::max(m, std::abs(quant[i]));
            maxQuant[band] = m;
            largest = std::max(largest, m);
        }
    }
    return largest;
}

// Fits the thresholds to the bits, derives scalefactors from them, then raises each channel's
// global gain until it fits its share. The side information bits, form factors, line estimates and
// log energies in rates must already be prepared, as pePrepareStream does.
int32_t quantElement(rateState* state, elementRateState* rates, const quantElementInput& input) {
    quantOutElement& element = *input.outElement;
    element.sbrPayloadBits = input.sbrPayloadBits;
    element.sideInfoBits = rates->sideInfoBits;
    element.bitsUsed = 0;

    float share[2] = {};
    if (input.qualityMode == 0) {
        rateFitInput fit{};
        fit.channels = input.channels;
        fit.averageBits = static_cast<float>(input.averageBits - element.sbrBitEstimate);
        // With 3000 bits available, an average of 2000 and 200 static bits this is 1200.
        fit.bitresBits = static_cast<float>(input.availableElementBits - input.averageBits + input.staticBits);
        fit.maxBitresBits = static_cast<float>(input.maxElementBits);
        fit.staticBits = static_cast<float>(input.staticBits);
        fit.isLastStream = input.isLastStream;
        element.peUsed = rateFitThresholds(*state, rates, input.psy, input.element, fit, share);
    } else {
        element.peUsed = rateFitThresholdsQuality(*state, rates, input.psy, *input.element, input.channels,
                                                  input.maxElementBits, share);
    }

    scfChannelInput scfInputs[2];
    for (int32_t c = 0; c < input.channels; ++c) {
        scfInputs[c] = {rates->formFactor[c], rates->nLinesEstimate[c], rates->channel[c].log2Energy};
    }
    // Without SBR data the tonality defaults to 1.
    const scfSettings settings{state->estimatorMode, rates->estimatorParam, rates->estimatorWeight,
                               input.sbr != nullptr ? input.sbr->averageTonality : 1.0f};
    scfEstimateChannels(input.psy, input.out, scfInputs, input.channels, settings);

    // The quality modes are bounded by the element's maximum instead of the bits available to this
    // frame.
    const int32_t budget = input.qualityMode == 0 ? input.availableElementBits : input.maxElementBits;
    for (int32_t c = 0; c < input.channels; ++c) {
        const psyChannelResult& psy = *input.psy[c];
        quantOutChannel* q = input.out[c];
        // Rounded down, so a share never gains a bit: half of 1001 gives 500.
        const auto maxBits = static_cast<int32_t>(std::floor(static_cast<float>(budget) * share[c]));
        int32_t bits = 0;
        for (bool first = true;; first = false) {
            // With a nonzero estimator mode the first pass counts q->quant as it stands after
            // scfEstimateChannels. Later passes must requantise because the gain has changed.
            if (!first || state->estimatorMode == 0) {
                quantBands(psy.bandCount, psy.maxSfb, psy.bandsPerGroup, psy.swbOffset, psy.spectrum, q->globalGain,
                           q->scalefactor, q->quant);
            }
            int32_t maxQ = 0;
            bits = channelBits(state->bitCounter.get(), psy, q, &maxQ);
            // The comparison is strict, so a channel that needs exactly maxBits goes round again.
            if (bits < maxBits && maxQ <= QUANT_LARGEST_VALUE) break;
            // This bound ends the loop when the budget cannot be met, for example when it is zero.
            if (q->globalGain >= QUANT_LARGEST_GLOBAL_GAIN) {
                // No gain the frame can carry meets the budget: the channel goes out silent
                // and the reservoir takes what it still costs.
                std::fill(q->quant, q->quant + QUANT_LINES, 0);
                // Counting again also brings the band maxima and the section data in line with the
                // cleared lines. The result is accepted even if it exceeds maxBits.
                bits = channelBits(state->bitCounter.get(), psy, q, &maxQ);
                ++state->loopBoundHits;
                break;
            }
            // The scalefactors stay as estimated, so the bands keep their gains relative to one
            // another.
            ++q->globalGain;
        }
        element.bitsUsed += bits;
        q->scaleFactorGrouping = psy.scaleFactorGrouping;
        q->windowShape = psy.windowShape;
    }
    // Recorded before the SBR payload is added, so the history holds the bits of the quantised
    // channels alone: with 1800 channel bits and 200 of payload it gets 1800, while bitsUsed ends
    // at 2000.
    elementRateRecordBits(rates, element.bitsUsed);
    element.bitsUsed += input.sbrPayloadBits;
    return 0;
}
