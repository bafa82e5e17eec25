// The model's band work after the thresholds: spread energies, mid/side energies, the
// bandwidth cuts of both streams, the grouping of short windows and the output records.
#include "encoder/filterbank/mdctFilterbank.h"
#include "encoder/psy/psyStages.h"

#include <algorithm>

namespace {

// The smallest normal float, added to a divisor so that a band with zero energy does not divide by
// zero.
constexpr float tiny = 1.1754944e-38f;

// Tests the half-open range from..to for lines that are not exactly 0, which works because the
// cuts write exact zeros.
bool anyNonZero(const float* lines, int32_t from, int32_t to) {
    return std::any_of(lines + from, lines + to, [](float x) { return x != 0.0f; });
}

// Band `band` lost the lines above the cut: its energy becomes that of the lines left and
// its spread energy shrinks in the same proportion. `lines` are its remaining lines.
void rescaleCutBand(float* energy, float* spread, float remaining) {
    // Saved because the energy is overwritten before the ratio is formed. With energy 8, remaining
    // 2 and spread 12, the spread becomes 3.
    const float before = *energy;
    *energy = remaining;
    *spread = *spread * remaining / (before + tiny);
}

// Cut of one long block or one short window at `line` (`total` lines).
void cutBlock(float* lines, int32_t total, float* energy, float* spread, const int32_t* offsets, int32_t bandCount,
              int32_t bands, int32_t line) {
    // A cut at or above the block's end clears nothing, since the start is held at total.
    std::fill(lines + std::min(line, total), lines + total, 0.0f);
    std::fill(energy + std::min(bands, bandCount), energy + bandCount, 0.0f);
    // `bands` counts the bands kept, so the cut is expected to fall in band bands - 1. Its energy
    // is summed again after the lines above the cut were cleared; with no band kept there is
    // nothing to rescale.
    if (bands > 0) {
        const int32_t k = bands - 1;
        float remaining = 0.0f;
        for (int32_t j = offsets[k]; j < offsets[k + 1]; ++j) {
            remaining += lines[j] * lines[j];
        }
        rescaleCutBand(energy + k, spread + k, remaining);
    }
}

// Spread energy of the first `count` slots; the slots above hold nothing.
void smear(const float* energy, float* spread, const psyTuning& config, int32_t slots) {
    // The energies are copied first because psySpreadBands works in place, and bandEnergy itself
    // must stay unspread.
    const int32_t count = config.bandsBelowEnhLimit;
    std::copy(energy, energy + count, spread);
    std::fill(spread + count, spread + slots, 0.0f);
    psySpreadBands(count, config.spreadNrgDown, config.spreadNrgUp, spread);
}

}  // namespace

void psySmearLong(psyChannelWork* ch, const psyTuning& config) {
    smear(ch->bandEnergy, ch->bandSpreadEnergy, config, 128);
}

// Short blocks keep 16 band slots per window, so window w starts at slot 16 * w. Spreading each
// row by itself keeps energy from leaking between windows.
void psySmearShort(psyChannelWork* ch, const psyTuning& config) {
    for (int32_t w = 0; w < 8; ++w) {
        smear(ch->bandEnergy + 16 * w, ch->bandSpreadEnergy + 16 * w, config, 16);
    }
}

// The pair's results are split over the two channels: the left one receives the mid energies and
// their sum, the right one the side energies and theirs.
void psyMsEnergiesLong(psyChannelWork* left, psyChannelWork* right, const psyTuning& config) {
    const int32_t count = config.bandsBelowLowpass;
    psyMidSidePower(left->spectrum, right->spectrum, config.swbOffset, count, left->bandEnergyMs,
                    &left->windowEnergySumMs[0], right->bandEnergyMs, &right->windowEnergySumMs[0]);
    // Clears the slots above the lowpass, so values of an earlier block cannot remain there.
    std::fill(left->bandEnergyMs + count, left->bandEnergyMs + 128, 0.0f);
    std::fill(right->bandEnergyMs + count, right->bandEnergyMs + 128, 0.0f);
}

void psyMsEnergiesShort(psyChannelWork* left, psyChannelWork* right, const psyTuning& config) {
    const int32_t count = config.bandsBelowLowpass;
    for (int32_t w = 0; w < 8; ++w) {
        float* mid = left->bandEnergyMs + 16 * w;
        float* side = right->bandEnergyMs + 16 * w;
        psyMidSidePower(left->spectrum + 128 * w, right->spectrum + 128 * w, config.swbOffset, count, mid,
                        &left->windowEnergySumMs[w], side, &right->windowEnergySumMs[w]);
        std::fill(mid + count, mid + 16, 0.0f);
        std::fill(side + count, side + 16, 0.0f);
    }
}

// The caller supplies the band offsets and counts, so the cut is not tied to one band layout.
// offsets needs an entry at index `bands` to close the band holding the cut.
void psyBandwidthCutLong(psyChannelWork* ch, const int32_t* offsets, int32_t bandCount, int32_t bands,
                         int32_t line) {
    cutBlock(ch->spectrum, 1024, ch->bandEnergy, ch->bandSpreadEnergy, offsets, bandCount, bands, line);
}

// Works on the ungrouped layout, 128 lines and 16 slots per window, so it must run before
// psyGroupShortWindows. Afterwards psyBandwidthCutGrouped does this job.
void psyBandwidthCutShort(psyChannelWork* ch, const psyTuning& config, int32_t line, int32_t bands) {
    for (int32_t w = 0; w < 8; ++w) {
        cutBlock(ch->spectrum + 128 * w, 128, ch->bandEnergy + 16 * w, ch->bandSpreadEnergy + 16 * w,
                 config.swbOffset, config.bandCount, bands, line);
    }
}

// Returns a count, one past the highest band with a non-zero line, and 0 for a silent spectrum.
int32_t psyHighestUsedBand(const float* spectrum, const int32_t* offsets, int32_t bandCount) {
    for (int32_t b = bandCount - 1; b >= 0; --b) {
        if (anyNonZero(spectrum, offsets[b], offsets[b + 1])) {
            return b + 1;
        }
    }
    return 0;
}

// Turns the eight separate windows into one block of groups, in place: band values are merged per
// group and the spectrum is reordered to match. The group lengths must add up to 8, and scratch
// must hold 1024 lines.
void psyGroupShortWindows(psyChannelWork* ch, const psyTuning& config, float* scratch) {
    const transientState& tr = ch->transient;
    const int32_t nb = config.bandCount;
    const int32_t* shortOffset = config.swbOffset;

    int32_t maxSfb = 0;
    for (int32_t w = 0; w < 8; ++w) {
        // Only bands at or above the maximum so far are searched, since a lower one could not
        // raise it.
        for (int32_t b = nb - 1; b >= maxSfb; --b) {
            if (anyNonZero(ch->spectrum + 128 * w, shortOffset[b], shortOffset[b + 1])) {
                maxSfb = b + 1;
                break;
            }
        }
    }
    // At least one band is reported, even if the windows are silent.
    ch->maxSfb = std::max(maxSfb, int32_t{1});
    // The count now runs over the groups: 12 bands in 3 groups give 36 slots.
    ch->bandCount = ch->bandsActive = nb * tr.numWindowGroups;

    // Per group: the band layout, sums of energies and thresholds and the mean pre-echo
    // ratio. The slot written never lies above one still to be read.
    int32_t first = 0;
    // Merging in place works because group g starts at window g or later and nb is at most 16. So
    // g * nb + b is no higher than 16 * first + b, the first slot read for that band, and later
    // bands read higher slots still.
    for (int32_t g = 0; g < tr.numWindowGroups; ++g) {
        const int32_t length = tr.windowGroupLength[g];
        for (int32_t b = 0; b < nb; ++b) {
            const int32_t slot = g * nb + b;
            ch->swbOffset[slot] = 128 * first + length * shortOffset[b];
            ch->bandMinSnrCore[slot] = config.bandMinSnrCore[b];
            ch->bandMinSnrEnh[slot] = config.bandMinSnrEnh[b];
            float thr = 0.0f, energy = 0.0f, energyMs = 0.0f, spread = 0.0f, ratio = 0.0f;
            for (int32_t w = first; w < first + length; ++w) {
                thr += ch->bandThreshold[16 * w + b];
                energy += ch->bandEnergy[16 * w + b];
                energyMs += ch->bandEnergyMs[16 * w + b];
                spread += ch->bandSpreadEnergy[16 * w + b];
                ratio += ch->bandPreEchoRatio[16 * w + b];
            }
            ch->bandThreshold[slot] = thr;
            ch->bandEnergy[slot] = energy;
            ch->bandEnergyMs[slot] = energyMs;
            ch->bandSpreadEnergy[slot] = spread;
            // Energies and thresholds add up over the windows, but the ratio is averaged so that
            // it stays a ratio. Bands above the limit get the neutral 1.
            ch->bandPreEchoRatio[slot] = b < config.bandsBelowEnhLimit ? ratio / static_cast<float>(length) : 1.0f;
        }
        first += length;
    }
    // Closes the last band; readers of swbOffset use entry b + 1 as the end of band b.
    ch->swbOffset[ch->bandCount] = 1024;

    // Interleave: per group and band, the band's lines of each window in turn.
    int32_t out = 0;
    first = 0;
    for (int32_t g = 0; g < tr.numWindowGroups; ++g) {
        for (int32_t b = 0; b < nb; ++b) {
            for (int32_t w = first; w < first + tr.windowGroupLength[g]; ++w) {
                for (int32_t j = shortOffset[b]; j < shortOffset[b + 1]; ++j) {
                    scratch[out++] = ch->spectrum[128 * w + j];
                }
            }
        }
        first += tr.windowGroupLength[g];
    }
    std::copy(scratch, scratch + 1024, ch->spectrum);
}

// The cut for a spectrum already interleaved by psyGroupShortWindows, whose swbOffset it relies
// on. `line` still counts within one short window, so it clears a stretch of lines in each
// window's part of a band.
void psyBandwidthCutGrouped(psyChannelWork* ch, const psyTuning& config, int32_t line, int32_t bands) {
    const transientState& tr = ch->transient;
    const int32_t nb = config.bandCount;
    const int32_t* shortOffset = config.swbOffset;
    int32_t maxSfb = 0;
    for (int32_t g = 0; g < tr.numWindowGroups; ++g) {
        const int32_t length = tr.windowGroupLength[g];
        for (int32_t b = 0; b < nb; ++b) {
            const int32_t slot = g * nb + b;
            const int32_t width = shortOffset[b + 1] - shortOffset[b];
            float remaining = 0.0f;
            for (int32_t w = 0; w < length; ++w) {
                float* lines = ch->spectrum + ch->swbOffset[slot] + w * width;
                for (int32_t j = 0; j < width; ++j) {
                    // shortOffset[b] + j is the line's position in its own window before
                    // interleaving.
                    if (shortOffset[b] + j >= line) {
                        lines[j] = 0.0f;
                    }
                    remaining += lines[j] * lines[j];
                }
            }
            // Bands from `bands` up lose their energy, the band holding the cut is rescaled to
            // what is left, and lower bands keep their values.
            if (b >= bands) {
                ch->bandEnergy[slot] = 0.0f;
            } else if (b == bands - 1) {
                rescaleCutBand(ch->bandEnergy + slot, ch->bandSpreadEnergy + slot, remaining);
            }
        }
        // The cut may have emptied the top bands, so the highest used band is found afresh over
        // the groups.
        for (int32_t b = nb - 1; b >= maxSfb; --b) {
            const int32_t slot = g * nb + b;
            if (anyNonZero(ch->spectrum, ch->swbOffset[slot], ch->swbOffset[slot + 1])) {
                maxSfb = b + 1;
                break;
            }
        }
    }
    ch->maxSfb = std::max(maxSfb, int32_t{1});
}

// Copies one channel's results into a self-contained record. Layout, counts and minimum SNRs come
// from the caller, so one channel can be written out under different ones. offsets must hold
// bandCount + 1 entries.
void psyBuildOutput(const psyChannelWork* ch, const float* minSnr, int32_t bandCount, int32_t bandsActive,
                    int32_t maxSfb, const int32_t* offsets, psyChannelResult* out) {
    const transientState& tr = ch->transient;
    out->bandCount = bandCount;
    out->bandsActive = bandsActive;
    // The lower bound of 1 avoids a division by zero when no groups are set.
    out->bandsPerGroup = bandCount / std::max(tr.numWindowGroups, int32_t{1});
    out->maxSfb = maxSfb;
    out->windowSequence = tr.windowSequence;
    out->windowShape = windowShapeOfSequence[tr.windowSequence];
    // One bit for each window after the first, the earliest on top: 1 if it joins the group of the
    // window before, 0 if it opens a new one. Lengths 3, 1, 4 give 1100111; the first group's
    // leading 0 has no effect on the value.
    int32_t grouping = 0;
    for (int32_t g = 0; g < tr.numWindowGroups; ++g) {
        grouping <<= 1;
        for (int32_t w = 1; w < tr.windowGroupLength[g]; ++w) {
            grouping = grouping << 1 | 1;
        }
    }
    out->scaleFactorGrouping = grouping;
    std::copy(offsets, offsets + bandCount + 1, out->swbOffset);
    std::copy(ch->bandEnergy, ch->bandEnergy + bandCount, out->bandEnergy);
    std::copy(ch->bandThreshold, ch->bandThreshold + bandCount, out->bandThreshold);
    std::copy(ch->spectrum, ch->spectrum + 1024, out->spectrum);
    std::copy(minSnr, minSnr + bandCount, out->bandMinSnr);
    std::copy(ch->bandPreEchoRatio, ch->bandPreEchoRatio + bandCount, out->bandPreEchoRatio);
    std::copy(ch->bandSpreadEnergy, ch->bandSpreadEnergy + bandCount, out->bandSpreadEnergy);
    // A long block has its sums in entry 0 only; for short blocks the eight window sums are added.
    const int32_t windows = tr.windowSequence == EIGHT_SHORT ? 8 : 1;
    out->totalEnergy = 0.0f;
    out->totalEnergyMs = 0.0f;
    for (int32_t w = 0; w < windows; ++w) {
        out->totalEnergy += ch->windowEnergySum[w];
        out->totalEnergyMs += ch->windowEnergySumMs[w];
    }
}
