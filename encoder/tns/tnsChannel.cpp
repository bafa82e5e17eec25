// Temporal noise shaping of the model's channels: each channel with its own filter, or
// the two channels of a mono core under a stereo enhancement with the mid signal's filter.
#include "encoder/filterbank/mdctFilterbank.h"
#include "encoder/psy/psyStages.h"

#include <algorithm>

namespace {

// One block (the long block, or short window w) of a channel with its own filter.
void ownFilter(psyChannelWork* ch, const tnsConfig& config, const psyTuning& layout, tnsWork* work,
               const tnsWork* first, tnsResult* result, float* scratch, int32_t w) {
    const int32_t sequence = ch->transient.windowSequence;
    const bool isShort = sequence == EIGHT_SHORT;
    float* lines = ch->spectrum + (isShort ? 128 * w : 0);
    float* energy = ch->bandEnergy + (isShort ? 16 * w : 0);
    tnsDetect(config, work, w, sequence, lines, scratch, layout, energy);
    // Syncing has to sit between detection, which fills this channel's own filter, and tnsApply,
    // which quantises it; the first channel's window w must hold its decision by then.
    if (first != nullptr) {
        tnsPairSync(work, *first, config.lpcOrder, w);
    }
    if (tnsApply(result, work, config, lines, scratch, layout, energy, w, sequence, 1) != 0) {
        // Filtering changed the lines in place, so the band energies and the window's sum are
        // measured again; otherwise they would still describe the unfiltered spectrum.
        psyBandPower(lines, layout.swbOffset, layout.bandsBelowLowpass, energy, &ch->windowEnergySum[w]);
    }
    // Factors lie 64 apart per window but thresholds 16, so window 3 pairs factor 192 with
    // threshold 48.
    tnsScaleThresholds(work->bandFactor + (isShort ? 64 * w : 0), work->window[w].filterWanted,
                       ch->bandThreshold + (isShort ? 16 * w : 0), layout.bandCount);
}

// One block of both channels with the filter of their mid signal; only the first
// channel's filter is written to the result.
void midFilter(psyChannelWork* left, psyChannelWork* right, const tnsConfig& config, const psyTuning& layout,
               tnsWork* work, tnsResult* result, float* scratch, int32_t w) {
    const int32_t sequence = left->transient.windowSequence;
    const bool isShort = sequence == EIGHT_SHORT;
    const int32_t lineBase = isShort ? 128 * w : 0;
    const int32_t bandBase = isShort ? 16 * w : 0;
    const int32_t lines = isShort ? 128 : 1024;
    float mid[1024];
    float midEnergy[128];
    for (int32_t j = 0; j < lines; ++j) {
        mid[j] = (left->spectrum[lineBase + j] + right->spectrum[lineBase + j]) * 0.5f;
    }
    float total = 0.0f;
    psyBandPower(mid, layout.swbOffset, layout.bandsBelowLowpass, midEnergy, &total);
    // midEnergy starts uninitialised and the call above is given only the bands below the lowpass,
    // so the rest are zeroed before detection gets the array.
    std::fill(midEnergy + layout.bandsBelowLowpass, midEnergy + layout.bandCount, 0.0f);
    tnsDetect(config, work, w, sequence, mid, scratch, layout, midEnergy);
    psyChannelWork* const pair[2] = {left, right};
    // Left must go first: its call quantises the mid's filter and writes the result, and the
    // right's call then applies that same filter unchanged.
    for (int32_t c = 0; c < 2; ++c) {
        psyChannelWork* ch = pair[c];
        float* energy = ch->bandEnergy + bandBase;
        if (tnsApply(result, work, config, ch->spectrum + lineBase, scratch, layout, energy, w, sequence,
                     c == 0 ? 1 : 0) != 0) {
            psyBandPower(ch->spectrum + lineBase, layout.swbOffset, layout.bandsBelowLowpass, energy,
                         &ch->windowEnergySum[w]);
        }
        // Each tnsApply call sets the shared factors anew, so they must be used before the next
        // channel's turn.
        tnsScaleThresholds(work->bandFactor + (isShort ? 64 * w : 0), work->window[w].filterWanted,
                           ch->bandThreshold + bandBase, layout.bandCount);
    }
}

void clearResult(tnsResult* result) { *result = tnsResult{}; }

}  // namespace

void tnsLongChannel(psyChannelWork* ch, const tnsConfig& config, const psyTuning& layout, tnsWork* work,
                    const tnsWork* first, tnsResult* result, float* scratch) {
    if (ch->isLfe != 0) {
        // Neither detection nor filtering runs here, so a decision left from an earlier block has
        // to be cleared explicitly.
        work->window[0].filterWanted = 0;
        clearResult(result);
        return;
    }
    ownFilter(ch, config, layout, work, first, result, scratch, 0);
}

void tnsShortChannel(psyChannelWork* ch, const tnsConfig& config, const psyTuning& layout, tnsWork* work,
                     const tnsWork* first, tnsResult* result, float* scratch) {
    // ownFilter takes its offsets from the block type, not from this loop: without EIGHT_SHORT all
    // eight passes would work on the same lines from 0.
    for (int32_t w = 0; w < 8; ++w) {
        ownFilter(ch, config, layout, work, first, result, scratch, w);
    }
}

void tnsLongMid(psyChannelWork* left, psyChannelWork* right, const tnsConfig& config, const psyTuning& layout,
                tnsWork* work, tnsResult* result, float* scratch) {
    midFilter(left, right, config, layout, work, result, scratch, 0);
}

void tnsShortMid(psyChannelWork* left, psyChannelWork* right, const tnsConfig& config, const psyTuning& layout,
                 tnsWork* work, tnsResult* result, float* scratch) {
    // Both channels must be in EIGHT_SHORT, though midFilter looks only at the left one's block
    // type.
    for (int32_t w = 0; w < 8; ++w) {
        midFilter(left, right, config, layout, work, result, scratch, w);
    }
}
