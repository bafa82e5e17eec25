// The enhanced stream codes what the core left out: with a mono core under a stereo
// enhancement, mid/side bands carry the mid residual; with equal channel counts every
// line carries the difference to the decoded core.
#include "encoder/quant/quantLoop.h"
#include "encoder/quant/quantPrimitives.h"
#include "encoder/psy/psyStages.h"

#include <algorithm>

namespace {

// Takes the place of any ratio of 1.0 or more in a mid/side band, so 5.0 comes down to 1.01 and
// exactly 1.0 goes up to it.
constexpr float RESIDUAL_MIN_SNR_CAP = 1.01f;

void dequantiseCore(const psyChannelResult& core, const quantOutChannel& q, float* out) {
    quantDequantise(core.bandCount, core.maxSfb, core.bandsPerGroup, core.swbOffset, q.quant, q.globalGain,
                    q.scalefactor, out);
}

// The fields of a stream channel that the mid/side decision reads and converts.
void toWork(const psyChannelResult& from, const float* msEnergy, psyChannelWork* to) {
    // Whole arrays are copied, 1024 lines and 64 bands, whatever the number of bands in use.
    std::copy(from.spectrum, from.spectrum + 1024, to->spectrum);
    std::copy(from.bandEnergy, from.bandEnergy + 64, to->bandEnergy);
    std::copy(from.bandThreshold, from.bandThreshold + 64, to->bandThreshold);
    std::copy(from.bandPreEchoRatio, from.bandPreEchoRatio + 64, to->bandPreEchoRatio);
    std::copy(from.bandSpreadEnergy, from.bandSpreadEnergy + 64, to->bandSpreadEnergy);
    // The caller chooses what counts as the mid/side energy: the mid residual for the first
    // channel and the side for the second.
    std::copy(msEnergy, msEnergy + 64, to->bandEnergyMs);
}

// bandEnergyMs has no counterpart to return to, and bandMinSnr is not part of the round trip, so
// the stream channel keeps its own until the residual pass adjusts it.
void fromWork(const psyChannelWork& from, psyChannelResult* to) {
    std::copy(from.spectrum, from.spectrum + 1024, to->spectrum);
    std::copy(from.bandEnergy, from.bandEnergy + 64, to->bandEnergy);
    std::copy(from.bandThreshold, from.bandThreshold + 64, to->bandThreshold);
    std::copy(from.bandPreEchoRatio, from.bandPreEchoRatio + 64, to->bandPreEchoRatio);
    std::copy(from.bandSpreadEnergy, from.bandSpreadEnergy + 64, to->bandSpreadEnergy);
}

// Works in two passes: the first measures what mid/side coding would have to carry and lets
// psyStereoDecision choose per band, the second subtracts the decoded core where mid/side was
// chosen.
void monoCoreResidual(const elementRateState& corePe, psyChannelResult* left, psyChannelResult* right,
                      const float* decoded, psyElementResult* element, quantOutElement* coreElement,
                      residualWork* work) {
    // A group size of zero would keep the band loops from advancing, so it counts as one.
    const int32_t perGroup = std::max(left->bandsPerGroup, int32_t{1});
    float midResidual[64] = {};
    float side[64] = {};
    for (int32_t g = 0; g < left->bandCount; g += perGroup) {
        // Bands from maxSfb to the end of a group are skipped, and their sums stay zero.
        for (int32_t b = g; b < g + left->maxSfb; ++b) {
            for (int32_t i = left->swbOffset[b]; i < left->swbOffset[b + 1]; ++i) {
                const float s = (left->spectrum[i] - right->spectrum[i]) * 0.5f;
                // The core is taken off the mid before squaring. With left 6, right 2 and decoded
                // 3 the side is 2 and the mid residual 1, where the plain mid would be 4.
                const float m = (left->spectrum[i] + right->spectrum[i]) * 0.5f - decoded[i];
                side[b] += s * s;
                midResidual[b] += m * m;
            }
        }
    }
    toWork(*left, midResidual, &work->pair[0]);
    toWork(*right, side, &work->pair[1]);
    psyStereoDecision(&work->pair[0], &work->pair[1], left->bandCount, perGroup, left->maxSfb, left->swbOffset, 0, 0,
                      element);
    // The results must be back in the stream channels before the second pass, which reads the
    // spectrum and band energies from them.
    fromWork(work->pair[0], left);
    fromWork(work->pair[1], right);
    element->stereoRatioWeight = element->heldRatioWeight;

    for (int32_t g = 0; g < left->bandCount; g += perGroup) {
        for (int32_t b = g; b < g + left->maxSfb; ++b) {
            if (element->msUsed[b] == 0) {
                // A left/right band gets no core subtraction. Its core entropy, weighted by four,
                // is added to peExtra, which enhancementResidual has cleared beforehand.
                coreElement->peExtra += 4.0f * (corePe.channel[0].bandPe[b] + corePe.channel[1].bandPe[b]);
                continue;
            }
            float e = 0.0f;
            for (int32_t i = left->swbOffset[b]; i < left->swbOffset[b + 1]; ++i) {
                // The energy is summed before the decoded line is subtracted, so e describes the
                // band before the residual is formed.
                e += left->spectrum[i] * left->spectrum[i];
                left->spectrum[i] -= decoded[i];
            }
            // With e = 16, a band energy of 4 and a ratio of 0.2 the new ratio is 0.8. A band
            // energy of zero leaves the ratio alone, which avoids the division.
            if (left->bandEnergy[b] != 0.0f) left->bandMinSnr[b] = e / left->bandEnergy[b] * left->bandMinSnr[b];
            if (left->bandMinSnr[b] >= 1.0f) left->bandMinSnr[b] = RESIDUAL_MIN_SNR_CAP;
        }
    }
}

// Turns one channel into its difference from the decoded core, and rescales the minimum ratio to
// the energy that remains.
void channelResidual(psyChannelResult* channel, const float* decoded) {
    const int32_t perGroup = std::max(channel->bandsPerGroup, int32_t{1});
    for (int32_t g = 0; g < channel->bandCount; g += perGroup) {
        for (int32_t b = g; b < g + channel->maxSfb; ++b) {
            float e = 0.0f;
            for (int32_t i = channel->swbOffset[b]; i < channel->swbOffset[b + 1]; ++i) {
                channel->spectrum[i] -= decoded[i];
                // Unlike the mid/side case, the energy is taken after the subtraction and is that
                // of the residual.
                e += channel->spectrum[i] * channel->spectrum[i];
            }
            // bandEnergy must still hold the energy from before the subtraction, so it is replaced
            // only afterwards. From 100 down to 25, a ratio of 0.1 becomes 0.4. A residual of zero
            // keeps the ratio.
            if (e != 0.0f) channel->bandMinSnr[b] = channel->bandEnergy[b] / e * channel->bandMinSnr[b];
            channel->bandEnergy[b] = e;
        }
    }
}

}  // namespace

void enhancementResidual(const elementRateState& corePe, psyChannelResult* const* enhanced,
                         const psyChannelResult* const* core, psyElementResult* enhancedElement,
                         const quantOutChannel* const* coreOut, int32_t coreChannels, int32_t enhancedChannels,
                         quantOutElement* coreElement, residualWork* work) {
    // Cleared ahead of the channel tests, so no value from an earlier call survives on any path.
    coreElement->peExtra = 0.0f;
    float decoded[1024];
    if (coreChannels == 1 && enhancedChannels == 2) {
        dequantiseCore(*core[0], *coreOut[0], decoded);
        monoCoreResidual(corePe, enhanced[0], enhanced[1], decoded, enhancedElement, coreElement, work);
        return;
    }
    // Any other pairing of unequal channel counts leaves the enhanced spectra as they are.
    if (coreChannels != enhancedChannels) return;
    for (int32_t c = 0; c < coreChannels; ++c) {
        dequantiseCore(*core[c], *coreOut[c], decoded);
        channelResidual(enhanced[c], decoded);
    }
}
