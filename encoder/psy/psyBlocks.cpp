// The per-block analysis of the psychoacoustic model: transform, band energies, masking
// thresholds with spreading and threshold in quiet, and the pre-echo control.
#include "encoder/filterbank/mdctFilterbank.h"
#include "encoder/psy/psyStages.h"

#include <algorithm>

namespace {

constexpr float tiny = 1.1754944e-38f;
// About a hundredth of the largest float. As a previous threshold it puts the rise limit far above
// real thresholds, so that limit does not bind.
constexpr float resetThreshold = 3.4028233e36f;

// Thresholds of the first `count` bands from their energies: a fixed ratio below the
// energy, at most maxThreshold, spread across bands and never below the threshold in quiet.
void maskingThresholds(const psyTuning& config, const float* energy, float* thr, int32_t count) {
    // The order matters: capping comes before spreading, so a very loud band spreads only its
    // capped value. The quiet threshold comes last, so it acts as a floor in its own band and does
    // not spread to neighbours.
    for (int32_t b = 0; b < count; ++b) {
        thr[b] = std::min(energy[b] * config.thresholdRatio, config.maxThreshold);
    }
    psySpreadBands(count, config.spreadThrDown, config.spreadThrUp, thr);
    for (int32_t b = 0; b < count; ++b) {
        thr[b] = std::max(thr[b], config.bandQuietThreshold[b]);
    }
}

void zeroLines(float* lines, int32_t from, int32_t to) {
    // An empty or reversed range is skipped; std::fill given a reversed range would run past the
    // lines.
    if (from < to) {
        std::fill(lines + from, lines + to, 0.0f);
    }
}

}  // namespace

// The total covers only the `count` bands given, not the rest of the spectrum.
void psyBandPower(const float* spectrum, const int32_t* offsets, int32_t count, float* energies, float* total) {
    float sum = 0.0f;
    for (int32_t b = 0; b < count; ++b) {
        float e = 0.0f;
        for (int32_t j = offsets[b]; j < offsets[b + 1]; ++j) {
            e += spectrum[j] * spectrum[j];
        }
        energies[b] = e;
        sum += e;
    }
    *total = sum;
}

void psyMidSidePower(const float* left, const float* right, const int32_t* offsets, int32_t count, float* mid,
                     float* midTotal, float* side, float* sideTotal) {
    float midSum = 0.0f;
    float sideSum = 0.0f;
    for (int32_t b = 0; b < count; ++b) {
        float m = 0.0f;
        float s = 0.0f;
        for (int32_t j = offsets[b]; j < offsets[b + 1]; ++j) {
            const float sum = left[j] + right[j];
            const float diff = left[j] - right[j];
            m += sum * sum * 0.25f;
            s += diff * diff * 0.25f;
        }
        mid[b] = m;
        side[b] = s;
        midSum += m;
        sideSum += s;
    }
    *midTotal = midSum;
    *sideTotal = sideSum;
}

// Takes the larger of a band's own value and its neighbour's scaled one, not their sum. Each pass
// reads values it has already raised, so a peak carries on over several bands: 100, 0, 0 with up
// factors of 0.1 becomes 100, 10, 1. The factor used is that of the receiving band.
void psySpreadBands(int32_t count, const float* down, const float* up, float* values) {
    for (int32_t b = 1; b < count; ++b) {
        values[b] = std::max(values[b], up[b] * values[b - 1]);
    }
    for (int32_t b = count - 2; b >= 0; --b) {
        values[b] = std::max(values[b], down[b] * values[b + 1]);
    }
}

// Limits how fast a threshold may rise over the previous block, but leaves at least minRemaining
// of the new value. With last 1, maxIncrease 2, minRemaining 0.01 and a threshold of 10, the
// result is 2 and the ratio 0.2.
void psyLimitThresholdRise(float* last, int32_t count, float maxIncrease, float minRemaining, float* thr,
                           float* ratio) {
    for (int32_t b = 0; b < count; ++b) {
        float t = std::min(thr[b], maxIncrease * last[b]);
        t = std::max(t, minRemaining * thr[b]);
        // The unlimited threshold is remembered, so the next block is compared with what was
        // computed here, not with the limited value.
        last[b] = thr[b];
        // The ratio is held at 0.01 or more, and tiny keeps the division defined for a zero
        // threshold.
        ratio[b] = std::max(t / (thr[b] + tiny), 0.01f);
        thr[b] = t;
    }
}

// Transforms the block, clears the lines outside the passband, then derives energies and from
// these the thresholds. The clearing must come first so that removed lines do not count as energy.
void psyLongBlock(psyChannelWork* ch, const psyTuning& config) {
    const int32_t sequence = ch->transient.windowSequence;
    mdctTransform(ch->delayLine, ch->spectrum, sequence);
    for (float& x : ch->spectrum) {
        x *= 2.0f;
    }
    int32_t count = 0;
    // The LFE channel has its own lowpass line and band limit, no highpass, and skips the pre-echo
    // control further down.
    if (ch->isLfe != 0) {
        zeroLines(ch->spectrum, config.lfeLowpassLine, 1024);
        count = config.bandsBelowLfeLimit;
    } else {
        zeroLines(ch->spectrum, std::min(config.lowpassLine, int32_t{1024}), 1024);
        zeroLines(ch->spectrum, 0, config.highpassLines);
        count = config.bandsBelowLowpass;
    }
    psyBandPower(ch->spectrum, config.swbOffset, count, ch->bandEnergy, &ch->windowEnergySum[0]);
    std::fill(ch->bandEnergy + count, ch->bandEnergy + config.bandCount, 0.0f);
    maskingThresholds(config, ch->bandEnergy, ch->bandThreshold, count);

    if (ch->isLfe == 0) {
        // A short block follows a LONG_START and must not be held to the long block's
        // thresholds; a LONG_STOP after short blocks likewise starts afresh.
        if (sequence == LONG_STOP) {
            // Reset before the limiting, so this block itself is free of the rise limit.
            std::fill(ch->prevThreshold, ch->prevThreshold + count, resetThreshold);
        }
        psyLimitThresholdRise(ch->prevThreshold, count, config.maxAllowedIncrease, config.minRemaining,
                              ch->bandThreshold, ch->bandPreEchoRatio);
        if (sequence == LONG_START) {
            // Reset after the limiting, which has just stored this block's thresholds; the block
            // that follows then starts free.
            std::fill(ch->prevThreshold, ch->prevThreshold + count, resetThreshold);
        }
    }
    std::fill(ch->bandPreEchoRatio, ch->bandPreEchoRatio + count, 1.0f);
    // Bands above the active ones hold no energy and get a fixed threshold instead of a computed
    // one.
    std::fill(ch->bandThreshold + count, ch->bandThreshold + config.bandCount, PSY_LONG_SILENT_THRESHOLD);
}

// The windows must run in time order: prevThreshold passes from each window to the next, and the
// first is limited against the block before.
void psyShortBlock(psyChannelWork* ch, const psyTuning& config) {
    const int32_t count = config.bandsBelowLowpass;
    for (int32_t w = 0; w < 8; ++w) {
        float* lines = ch->spectrum + 128 * w;
        float* energy = ch->bandEnergy + 16 * w;
        float* thr = ch->bandThreshold + 16 * w;
        // The windows start at samples 448 to 1344 of the delay line, 128 apart.
        mdctTransform(ch->delayLine + 448 + 128 * w, lines, EIGHT_SHORT);
        for (int32_t j = 0; j < 128; ++j) {
            lines[j] *= 2.0f;
        }
        zeroLines(lines, std::min(config.lowpassLine, int32_t{128}), 128);
        zeroLines(lines, 0, config.highpassLines);
        psyBandPower(lines, config.swbOffset, count, energy, &ch->windowEnergySum[w]);
        std::fill(energy + count, energy + 16, 0.0f);
        maskingThresholds(config, energy, thr, count);
        psyLimitThresholdRise(ch->prevThreshold, count, config.maxAllowedIncrease, config.minRemaining, thr,
                              ch->bandPreEchoRatio + 16 * w);
        // Taking the larger of the two counts keeps the range from reversing when bandCount is
        // below count; the fill is then empty.
        std::fill(thr + count, thr + std::max(count, config.bandCount), PSY_SHORT_SILENT_THRESHOLD);
    }
}
