// Perceptual entropy of an element's bands from their weighted energies and thresholds,
// and the per-stream preparation of the rate control before its elements are quantised.
#include "encoder/noiseless/elementSideInfo.h"
#include "encoder/quant/quantPrimitives.h"
#include "encoder/quant/rateControl.h"

#include <cmath>

namespace {

constexpr float PE_C1 = 1.3219281f;   // log2(2.5)
// This equals 1 - PE_C1 / 3, so both formulas give 3 bits per line at the split and the entropy
// does not jump there: 1.3219 + 0.5594 * 3 = 3.
constexpr float PE_C2 = 0.5593573f;
constexpr float PE_LOG2_RATIO_SPLIT = 3.0f;

// The factor is 1 / ln 2.
float log2Of(float x) { return std::log(x) * 1.442695f; }

}  // namespace

// Energy and threshold are divided by the same ratio, which must not be zero. The threshold is
// changed in place, so a second call on the same data would divide it again.
void peBandSetup(elementRateState* rates, psyChannelResult* const* channels, int32_t channelCount) {
    for (int32_t c = 0; c < channelCount; ++c) {
        psyChannelResult& ch = *channels[c];
        channelPe& pe = rates->channel[c];
        for (int32_t b = 0; b < ch.bandsActive; ++b) {
            rates->weightedEnergy[c][b] = ch.bandEnergy[b] / ch.bandPreEchoRatio[b];
            ch.bandThreshold[b] /= ch.bandPreEchoRatio[b];
            // Rounds to the nearest count: an estimate of 3.5 gives 4 lines.
            pe.nLines[b] = static_cast<int32_t>(rates->nLinesEstimate[c][b] + 0.5f);
            // A band without lines skips the logarithm. Its zero line count cancels whatever the
            // entropy formulas would yield.
            pe.log2Energy[b] = pe.nLines[b] > 0 ? log2Of(rates->weightedEnergy[c][b]) : 0.0f;
        }
    }
}

// Rebuilds every sum from zero and leaves the thresholds alone, so it can be run again after they
// change. It needs the weighted energies, line counts and logarithms from peBandSetup.
void peFromThresholds(elementRateState* rates, psyChannelResult* const* channels, int32_t channelCount) {
    float total = 0.0f;
    float constTotal = 0.0f;
    float activeTotal = 0.0f;
    for (int32_t c = 0; c < channelCount; ++c) {
        const psyChannelResult& ch = *channels[c];
        channelPe& pe = rates->channel[c];
        pe.pe = 0.0f;
        pe.constPart = 0.0f;
        pe.activeLines = 0;
        for (int32_t b = 0; b < ch.bandsActive; ++b) {
            pe.bandPe[b] = 0.0f;
            pe.bandPeConst[b] = 0.0f;
            pe.bandActiveLines[b] = 0;
            // A band at or below its threshold costs nothing. Its three outputs were cleared
            // above, so no old value remains.
            if (!(rates->weightedEnergy[c][b] > ch.bandThreshold[b])) continue;
            const auto lines = static_cast<float>(pe.nLines[b]);
            const float ratio = pe.log2Energy[b] - log2Of(ch.bandThreshold[b]);
            if (ratio >= PE_LOG2_RATIO_SPLIT) {
                pe.bandPe[b] = lines * ratio;
                pe.bandPeConst[b] = lines * pe.log2Energy[b];
                pe.bandActiveLines[b] = pe.nLines[b];
            } else {
                pe.bandPe[b] = lines * (PE_C1 + PE_C2 * ratio);
                pe.bandPeConst[b] = lines * (PE_C1 + PE_C2 * pe.log2Energy[b]);
                // The slope against the threshold is smaller here, so fewer lines count as active:
                // 8 lines give 4.47 + 0.5, cut to 4. For larger counts the rounding makes the
                // relation to the constant part approximate.
                pe.bandActiveLines[b] = static_cast<int32_t>(PE_C2 * lines + 0.5f);
            }
            pe.pe += pe.bandPe[b];
            pe.constPart += pe.bandPeConst[b];
            pe.activeLines += pe.bandActiveLines[b];
        }
        total += pe.pe;
        constTotal += pe.constPart;
        activeTotal += static_cast<float>(pe.activeLines);
    }
    // The offset enters the total alone; the constant part and the active lines stay free of it.
    rates->peTotal = rates->peOffsetUsed + total;
    rates->peConstTotal = constTotal;
    rates->activeLinesTotal = activeTotal;
}

// The order within an element matters: formFactor supplies the line estimates that peBandSetup
// rounds, and peFromThresholds then works on the thresholds that peBandSetup has weighted.
void pePrepareStream(const ruqcEncLayout& layout, rateState* state, psyChannelResult* const* psy,
                     const psyElementResult* elements, int32_t qualityMode, const rateStreamPosition& position) {
    for (int32_t e = 0; e < layout.elementCount; ++e) {
        const ruqcEncElement& element = layout.element[e];
        elementRateState& rates = state->elementRates.element[e];
        // The second entry is null for a single channel, so it may be used only within
        // element.channels.
        psyChannelResult* channels[2] = {psy[element.firstChannel],
                                         element.channels == 2 ? psy[element.secondChannel] : nullptr};
        for (int32_t c = 0; c < element.channels; ++c) {
            formFactor(*channels[c], rates.formFactor[c], rates.nLinesEstimate[c]);
        }
        // The stored offset is left out in the quality modes. It has to be set before
        // peFromThresholds adds it to the total.
        rates.peOffsetUsed = qualityMode != 0 ? 0.0f : rates.peOffset;
        peBandSetup(&rates, channels, element.channels);
        peFromThresholds(&rates, channels, element.channels);
        // A single channel has no mid/side mask, so whatever its element result holds is ignored.
        const int32_t msMode = element.channels == 2 ? elements[e].msMaskPresent : 0;
        rates.sideInfoBits = elementSideInfoBits(channels, msMode, element.channels, position.streamIndex,
                                                 position.startBand, position.monoToStereo, position.noConfigField);
    }
}
