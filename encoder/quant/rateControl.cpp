// The rate control's state, the target entropy of an element from the reservoir or the
// quality law, the element budgets, the fill bits of a frame and the SBR bit estimate.
#include "encoder/quant/rateControl.h"

#include "encoder/base/sbrStageAlloc.h"
#include "encoder/quant/quantPrimitives.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Sets, frame by frame, how much perceptual entropy and how many bits an element may spend. A
// state is created, then initialised. After that each fit turns the element's entropy into a
// target, has the thresholds adjusted when the target is lower, and splits the result between the
// channels. Reservoir mode carries memory between frames in elementRateState: the tracked entropy
// range, the last target, the bits recorded after coding and the drift learned from them. Quality
// mode uses none of that memory and derives its target from the current entropy alone.
constexpr reservoirCurves RATE_CURVES = {
    {0.2f, 0.95f, -0.05f, 0.3f, 0.1f, 0.95f, -0.1f, 0.5f},
    {0.2f, 0.75f, 0.0f, 0.2f, 0.1f, 0.75f, -0.05f, 0.6f},
};

constexpr float RATE_VBR_PE_SCALE = 10000.0f;
constexpr float RATE_SMOOTHED_PE_FLOOR = 2900.0f;
constexpr float RATE_MIN_SHARE = 0.2f;

float clampf(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }

// 0 for x <= 0, else at least 7 and 7 plus a multiple of 8.
int32_t fillRound(int32_t x) {
    // Rounds up to the next size of the form 7 + 8n: 1 and 7 give 7, 8 gives 15, 16 gives 23.
    if (x <= 0) return 0;
    const int32_t v = std::max(x, 7);
    return 7 + ((v - 7 + 7) / 8) * 8;
}

int32_t fillFor(int32_t bits) {
    // The - 1 keeps an exact multiple in full elements: 2167 bits stay one element of 2167, while
    // 2168 become one full element plus a smallest one of 7, 2174 in all.
    const int32_t whole = bits > 0 ? (bits - 1) / RATE_FILL_ELEMENT_BITS : 0;
    return whole * RATE_FILL_ELEMENT_BITS + fillRound(bits - whole * RATE_FILL_ELEMENT_BITS);
}

// Each channel gets a fixed 0.2 and the remainder goes by entropy, so a quiet channel is not
// starved: entropies 300 and 100 give 0.65 and 0.35. With no entropy at all each share is just
// 0.2, and the shares then do not add up to 1.
void channelShares(const elementRateState& rates, int32_t channels, float* share) {
    float total = 0.0f;
    for (int32_t c = 0; c < channels; ++c) total += rates.channel[c].pe;
    for (int32_t c = 0; c < channels; ++c) {
        share[c] = total > 0.0f ? RATE_MIN_SHARE + (1.0f - RATE_MIN_SHARE * static_cast<float>(channels)) *
                                                       rates.channel[c].pe / total
                                : RATE_MIN_SHARE;
    }
}

// Scales the thresholds in place, so it must run exactly once per fit, after the last step that
// works on the unscaled values. Both fits call it even when no reduction took place.
void restoreThresholds(psyChannelResult* const* channels, int32_t channelCount) {
    for (int32_t c = 0; c < channelCount; ++c) {
        psyChannelResult& ch = *channels[c];
        for (int32_t b = 0; b < ch.bandsActive; ++b) ch.bandThreshold[b] *= ch.bandPreEchoRatio[b];
    }
}

}  // namespace

// On failure *out is left untouched, and the local unique_ptr frees whatever was already made.
int32_t rateStateCreate(std::unique_ptr<rateState>* out, int32_t elements) {
    if (out == nullptr || elements < 1 || elements > LAYOUT_MAX_ELEMENTS) return 1;
    std::unique_ptr<rateState> state = zeroedRecord<rateState>();
    if (!state) return 1;
    state->bitCounter = sectionWorkCreate();
    state->elements = elements;
    if (!state->bitCounter) return 1;
    *out = std::move(state);
    return 0;
}

void rateStateInit(rateState* state, const rateStreamSetup& setup, const ruqcEncLayout& layout) {
    state->headerBits = setup.headerBits;
    state->channels = layout.codedChannels;
    state->elements = layout.elementCount;
    state->adtsFlag = setup.adtsFlag;
    state->crcFlag = setup.crcFlag;
    state->independentChannels = setup.independentChannels;
    state->vbrPeScale = RATE_VBR_PE_SCALE;
    state->estimatorMode = setup.estimatorMode;
    const float channels = static_cast<float>(layout.codedChannels);
    // The cap on the reservoir factor shrinks as the frame grows: two channels at 2700 bits give
    // 4.0. A frame size of 0 skips the division.
    state->reservoirFactorCap =
        setup.frameBits != 0 ? 5400.0f * channels / static_cast<float>(setup.frameBits) : 5400.0f * channels;
    state->sbrActive = setup.sbrActive;
    sectionTablesInit(state->bitCounter.get(), 1);
    elementRateInit(&state->elementRates, setup.meanPe, layout.element, layout.elementCount, setup.estimatorParam);
    if (setup.estimatorMode != 0) quantPowTableInit();
}

void elementRateInit(::elementRates* rates, float meanPe, const ruqcEncElement* elements, int32_t elementCount,
                     int32_t estimatorParam) {
    rates->curves = RATE_CURVES;
    for (int32_t e = 0; e < elementCount; ++e) {
        elementRateState& r = rates->element[e];
        // Clearing the record also zeroes prevDynBits, which makes peDriftFactor answer 1 until a
        // first frame has been recorded.
        r = elementRateState{};
        const int32_t rate = elements[e].bitRate / std::max(elements[e].channels, int32_t{1});
        r.peLow = 0.8f * meanPe;
        r.peHigh = 1.2f * meanPe;
        const float over = static_cast<float>(rate) / 1000.0f - 36.0f;
        // Below 36000 bits per second and channel the offset is a parabola with a floor of 150. At
        // 24000 the parabola gives about 22, so the floor applies; only rates under roughly 4800
        // rise above it.
        r.peOffset = rate <= 35999 && elements[e].kind != ELEMENT_LOW_FREQUENCY
                         ? std::max(150.0f, 0.15432099f * over * over)
                         : 0.0f;
        const bool holes = rate >= 20001;
        r.holeParams[0] = holes ? 1 : 0;
        r.holeParams[1] = holes ? 15 : 0;
        r.holeParams[2] = holes ? 3 : 0;
        // Slope and intercept describe a line over the ratio in dB that joins the two end points:
        // 1.375 - 0.0375 * dB is 1 at ratio 10 (10 dB) and 0.25, the floor, at ratio 1000 (30 dB).
        // Changing one of the first three parameters means changing these two as well.
        const float slope = 0.75f / (10.0f * std::log10(0.01f));
        r.minSnrRelaxParams[0] = 0.25f;
        r.minSnrRelaxParams[1] = 10.0f;
        r.minSnrRelaxParams[2] = 1000.0f;
        r.minSnrRelaxParams[3] = slope;
        r.minSnrRelaxParams[4] = 1.0f - slope * 10.0f * std::log10(10.0f);
        r.peDrift = 1.0f;
        r.estimatorParam = estimatorParam;
        r.estimatorWeight = std::min(static_cast<float>(rate) / 16000.0f * 0.25f, 0.8f);
    }
}

void peRangeTrack(float pe, float* peLow, float* peHigh) {
    float& lo = *peLow;
    float& hi = *peHigh;
    // The upper bound jumps to a new peak at once but decays by only 7 % of the distance, so one
    // loud frame widens the range for a long time.
    if (pe > hi) {
        lo += 0.3f * (pe - hi);
        hi = pe;
    } else if (pe < lo) {
        const float d = lo - pe;
        lo -= 0.14f * d;
        hi -= 0.07f * d;
    } else {
        lo += 0.3f * (pe - lo);
        hi -= 0.07f * (hi - pe);
    }
    // Keeps the range at least pe / 6 wide, split in the proportion pe already had inside it. With
    // pe 600 and bounds 590 and 620, the new bounds are about 567 and 667. The sum test avoids
    // dividing by zero.
    if (hi - lo < pe / 6.0f) {
        const float below = std::max(pe - lo, 0.0f);
        const float above = std::max(hi - pe, 0.0f);
        const float sum = below + above;
        if (sum > 0.0f) {
            hi = pe + pe / 6.0f * above / sum;
            lo = std::max(pe - pe / 6.0f * below / sum, 0.0f);
        }
    }
}

float reservoirPeFactor(float bitresBits, float maxBitresBits, float averageBits, float pe, int32_t windowSequence,
                        float reservoirFactorCap, const reservoirCurves& curves, float* peLow, float* peHigh) {
    const float fill = maxBitresBits > 0.0f ? bitresBits / maxBitresBits : 0.0f;
    const reservoirCurve& p = windowSequence == WINDOW_EIGHT_SHORT ? curves.shortBlocks : curves.longBlocks;
    const float lo = *peLow;
    const float hi = *peHigh;
    // The position in the range uses the bounds of earlier frames; peRangeTrack takes in this
    // frame only after the factor is made.
    const float pex = std::min(std::max(pe, lo), hi);
    const float saveShare = p.saveMax - (p.saveMax - p.saveMin) / (p.saveFillHigh - p.saveFillLow) *
                                           (clampf(fill, p.saveFillLow, p.saveFillHigh) - p.saveFillLow);
    const float spendShare = p.spendMin + (p.spendMax - p.spendMin) / (p.spendFillHigh - p.spendFillLow) *
                                              (clampf(fill, p.spendFillLow, p.spendFillHigh) - p.spendFillLow);
    // The factor runs linearly from 1 - saveShare at the low bound to 1 + spendShare at the high
    // one. For long blocks a full reservoir gives 1.05 to 1.5 and an empty one 0.7 to 0.9.
    float factor = 1.0f - saveShare;
    if (hi > lo) factor += (spendShare + saveShare) / (hi - lo) * (pex - lo);
    // Limits spending by what the reservoir really holds: when it is empty the factor cannot
    // exceed 0.7, whatever the curves say.
    const float byReservoir = averageBits > 0.0f ? 0.7f + bitresBits / averageBits : 0.7f;
    factor = std::min({factor, byReservoir, reservoirFactorCap});
    peRangeTrack(pe, peLow, peHigh);
    return factor;
}

float peDriftFactor(float factor, float peAct, float prevTargetPe, int32_t bitsLast) {
    const float lastPe = RATE_PE_PER_BIT * static_cast<float>(bitsLast);
    // The last frame only teaches something if it had bits, if this frame's entropy is near the
    // last target, and if that target was near the entropy its bits stand for. Otherwise the
    // learned drift is dropped.
    if (bitsLast < 1 || peAct >= 1.5f * prevTargetPe || peAct <= 0.7f * prevTargetPe ||
        prevTargetPe >= 1.2f * lastPe || prevTargetPe <= 0.65f * lastPe) {
        return 1.0f;
    }
    float newFac = prevTargetPe / lastPe;
    // Pulling the ratio towards 1 leaves a dead zone: 1.1 becomes 0.99 and is clamped to 1, while
    // 1.2 becomes 1.08.
    newFac = newFac >= 1.0f ? clampf(0.9f * newFac, 1.0f, 1.15f) : clampf(1.1f * newFac, 0.85f, 1.0f);
    if ((newFac > 1.0f && factor < 1.0f) || (newFac < 1.0f && factor > 1.0f)) factor = 1.0f;
    // A correction already off 1 moves further away slowly (15 % of the new value) and comes back
    // faster (30 %). One on the opposite side of 1 was reset to 1 just above.
    if ((factor < 1.0f && newFac < factor) || (factor > 1.0f && newFac > factor)) {
        factor = 0.85f * factor + 0.15f * newFac;
    } else {
        factor = 0.7f * factor + 0.3f * newFac;
    }
    return clampf(factor, 0.85f, 1.15f);
}

float rateFitThresholds(const rateState& state, elementRateState* rates, psyChannelResult* const* channels,
                        psyElementResult* element, const rateFitInput& input, float* share) {
    const float pe = rates->peTotal;
    const float perChannel = pe / static_cast<float>(input.channels);
    float& smoothed = element->peSmoothed;
    // The average rises faster (10 %) than it falls (4 %).
    smoothed = perChannel <= smoothed ? 0.96f * smoothed + 0.04f * perChannel : 0.9f * smoothed + 0.1f * perChannel;
    smoothed = std::max(smoothed, RATE_SMOOTHED_PE_FLOOR);

    int32_t windowSequence = channels[0]->windowSequence;
    if (input.channels == 2) {
        const bool anyShort = channels[0]->windowSequence == WINDOW_EIGHT_SHORT ||
                              channels[1]->windowSequence == WINDOW_EIGHT_SHORT;
        // One short channel puts the whole pair on the short-block curve; 0 merely stands for not
        // short, as the curve choice tests nothing else.
        windowSequence = anyShort ? WINDOW_EIGHT_SHORT : 0;
    }
    const float factor =
        reservoirPeFactor(input.bitresBits, input.maxBitresBits, input.averageBits, pe + 5.0f * input.staticBits,
                          windowSequence, state.reservoirFactorCap, state.elementRates.curves, &rates->peLow,
                          &rates->peHigh);
    const float targetPe = RATE_PE_PER_BIT * input.averageBits * factor;
    // prevTargetPe and prevDynBits must still belong to the previous frame here, so the new target
    // is stored only at the end.
    rates->peDrift = peDriftFactor(rates->peDrift, std::min(pe, targetPe), rates->prevTargetPe, rates->prevDynBits);
    const float corrected = targetPe * rates->peDrift;
    if (corrected < pe && rates->peOffsetUsed < pe) {
        thresholdsToTargetPe(channels, *element, rates, input.channels, corrected);
    }
    channelShares(*rates, input.channels, share);
    restoreThresholds(channels, input.channels);
    // Stores the target without the drift correction, so the next comparison with the bits used
    // measures the whole drift again.
    rates->prevTargetPe = targetPe;
    return input.isLastStream != 0 ? pe : std::min(pe, corrected);
}

float rateFitThresholdsQuality(const rateState& state, elementRateState* rates, psyChannelResult* const* channels,
                               const psyElementResult& element, int32_t channelCount, int32_t maxBits, float* share) {
    const float scale = state.vbrPeScale;
    const float pe = rates->peTotal;
    const float targetPe =
        std::min(scale * std::log(1.0f + pe / scale), 0.9f * RATE_PE_PER_BIT * static_cast<float>(maxBits));
    if (targetPe < pe && rates->peOffsetUsed < pe) thresholdsToTargetPe(channels, element, rates, channelCount, targetPe);
    channelShares(*rates, channelCount, share);
    restoreThresholds(channels, channelCount);
    return pe;
}

// Call it once the element is coded; the next reservoir fit compares this count with its stored
// target.
void elementRateRecordBits(elementRateState* rates, int32_t dynBits) { rates->prevDynBits = dynBits; }

elementBudget elementBitBudget(int32_t elementIndex, const ruqcEncLayout& layout, int32_t availableBits,
                               int32_t sbrPayloadBits, int32_t fixedBits, int32_t sideInfoBits) {
    float rest = 0.0f;
    // Only shares from this element onwards count, so with 0.6 and 0.4 the first element gets 0.6
    // and the last 1.
    for (int32_t k = elementIndex; k < layout.elementCount; ++k) rest += layout.element[k].share;
    const ruqcEncElement& element = layout.element[elementIndex];
    const float part = rest > 0.0f ? element.share / rest : 1.0f;
    elementBudget out{};
    out.staticBits = sbrPayloadBits + sideInfoBits;
    out.averageBits =
        static_cast<int32_t>(part * static_cast<float>(layout.frameBits - fixedBits) - static_cast<float>(sideInfoBits));
    out.availableElementBits = elementIndex == layout.elementCount - 1
                                   ? availableBits - sbrPayloadBits - sideInfoBits - 14
                                   : static_cast<int32_t>(part * static_cast<float>(availableBits));
    if (element.kind == ELEMENT_LOW_FREQUENCY) out.maxElementBits = 500;
    else if (element.kind == ELEMENT_PAIR) out.maxElementBits = 12288;
    else if (element.kind == ELEMENT_SINGLE) out.maxElementBits = 6144;
    else out.maxElementBits = -1;
    return out;
}

void streamFillBits(int32_t fillLimit, int32_t usedBits, int32_t frameBitsSoFar, int32_t targetBits, quantOut* out) {
    const int32_t excess = std::max(fillLimit - usedBits, 0);
    int32_t f1 = fillFor(excess);
    // Pads so that the fill and the bits so far end on a byte boundary: a sum of 1103 gets 1 more
    // bit, and 1104 gets none.
    f1 += 7 - ((f1 + frameBitsSoFar - 1) % 8);
    const int32_t want = std::min(std::max(targetBits - usedBits, 0), excess);
    const int32_t f2 = fillFor(want);
    const int32_t align = 7 - ((f2 + frameBitsSoFar - 1) % 8);
    out->fillBits = f2;
    out->alignBits = align;
    // Both paddings end on a byte boundary, so the difference is whole bytes. With 1000 bits so
    // far, an excess of 100 and a want of 20, f1 is 104, f2 23 and align 1, leaving 80.
    out->excessFillBits = f1 - f2 - align;
}

void sbrBitEstimateInit(quantOut* out, int32_t sampleRate, const ruqcEncLayout& layout, int32_t sbrActive) {
    for (int32_t e = 0; e < layout.elementCount; ++e) {
        const int32_t channels = layout.element[e].channels;
        out->element[e].sbrBitEstimate = sbrActive == 0 ? 0 : channels * (sampleRate > 31999 ? 50 : 100);
    }
}

void sbrBitEstimateUpdate(int32_t elements, quantOut* out) {
    int32_t sum = 0;
    for (int32_t e = 0; e < elements; ++e) {
        quantOutElement& element = out->element[e];
        sum += element.sbrPayloadBits;
        // Moves a tenth of the way to the new sum, cutting off the fraction: 100 with a sum of 200
        // becomes about 110.
        element.sbrBitEstimate =
            static_cast<int32_t>(0.9f * static_cast<float>(element.sbrBitEstimate) + 0.1f * static_cast<float>(sum));
    }
}
