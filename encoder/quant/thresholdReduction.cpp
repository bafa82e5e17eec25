// Reduction of an element's perceptual entropy to a target by raising its masking
// thresholds: relaxed minimum SNRs, bands allowed to fall silent (holes), a common
// threshold raise with two refinements, and the final floor raise, holes or retune.
#include "encoder/quant/quantPrimitives.h"
#include "encoder/quant/rateControl.h"

#include <algorithm>
#include <cmath>

namespace {

// State of the cap on a band's threshold, ordered because the code compares with HOLE_MADE.
// HOLE_NONE lets the threshold rise past minimum SNR times energy, HOLE_ALLOWED stops it there,
// and HOLE_MADE records that the cap has taken effect.
enum holeState : int32_t { HOLE_NONE = 0, HOLE_ALLOWED = 1, HOLE_MADE = 2 };

constexpr float FLOAT_LARGEST = 3.4028235e38f;
// Minimum SNRs are threshold over energy here, so a larger value is looser; 0.8 is the loosest
// that the relaxing steps give.
constexpr float MIN_SNR_FLOOR = 0.8f;

// State for one element of one or two channels. thrRoot keeps the fourth roots of the thresholds
// on entry and thrRaise the total raise added to them, so a refinement starts from the original
// values rather than piling up.
struct reductionWork {
    psyChannelResult* const* channels;
    const psyElementResult* element;
    elementRateState* rates;
    int32_t channelCount;
    float thrRoot[2][64];
    int32_t hole[2][64];
    float thrRaise;
};

void minSnrRelax(psyChannelResult& ch, const float* params) {
    const float relaxFloor = params[0];
    const float startRatio = params[1];
    const float slope = params[3];
    const float intercept = params[4];
    float sum = 0.0f;
    int32_t count = 0;
    for (int32_t g = 0; g < ch.bandCount; g += ch.bandsPerGroup) {
        for (int32_t b = g; b < g + ch.maxSfb; ++b) {
            sum += ch.bandEnergy[b];
            ++count;
        }
    }
    const float average = count > 0 ? sum / static_cast<float>(count) : sum;
    for (int32_t g = 0; g < ch.bandCount; g += ch.bandsPerGroup) {
        for (int32_t b = g; b < g + ch.maxSfb; ++b) {
            const float energy = ch.bandEnergy[b];
            if (!(average > startRatio * energy)) continue;
            const float dbRatio = 10.0f * std::log10((average + QUANT_TINY) / (energy + QUANT_TINY));
            const float reduction = std::max(intercept + slope * dbRatio, relaxFloor);
            // For a minimum SNR below 1 an exponent below 1 moves it towards 1: 0.01 to the power
            // 0.5 is 0.1. Only bands well below the average energy get here.
            ch.bandMinSnr[b] = std::min(std::pow(ch.bandMinSnr[b], reduction), MIN_SNR_FLOOR);
        }
    }
}

// Compares each band with the mean of its neighbours. A peak gets a stricter minimum SNR, as its
// distortion counts, and a deep valley a looser one.
void shapeMinSnr(psyChannelResult& ch) {
    const bool isShort = ch.windowSequence == WINDOW_EIGHT_SHORT;
    for (int32_t j = 0; j < ch.bandCount; ++j) {
        const int32_t k = j % ch.bandsPerGroup;
        const float e = ch.bandEnergy[j];
        const float lower = k == 0 ? e : ch.bandEnergy[j - 1];
        // The last band in use has no upper neighbour, so the lower one counts twice.
        const float upper = k < ch.maxSfb - 1 ? ch.bandEnergy[j + 1] : (j > 0 ? ch.bandEnergy[j - 1] : e);
        const float m = (lower + upper) / 2.0f;
        float& minSnr = ch.bandMinSnr[j];
        if (e > m) {
            // With e = 10 and m = 5 the limit is 0.4, or 0.5 in a short block.
            float g = std::max(0.8f * m / e, 0.316f);
            if (isShort) g = std::max(g, 0.5f);
            minSnr = std::min(minSnr, g);
        }
        // With e = 1, m = 8 and a minimum SNR of 0.1 the factor 4 would give 0.4, but the growth
        // limit holds it at 0.316.
        if (m > 2.0f * e && e > 0.0f) minSnr = std::min({m / (2.0f * e) * minSnr, MIN_SNR_FLOOR, 3.16f * minSnr});
    }
}

// The minimum SNR of one side of a mid/side band against the larger of the two energies.
void msMinSnr(float& minSnr, float ownEnergy, float maxThr) {
    minSnr = std::max(minSnr, std::min(maxThr / (ownEnergy + QUANT_TINY), FLOAT_LARGEST));
    // Values above 1 are left as they are, because holeFlagsInit reads them as a sign that the
    // band needs no cap.
    if (minSnr <= 1.0f) minSnr = std::min(minSnr, MIN_SNR_FLOOR);
}

// Prepares the minimum SNRs and then derives the flags from them, so the flags must come last. It
// scales bandSpreadEnergy in place and must therefore run once per result.
void holeFlagsInit(reductionWork& w) {
    const int32_t* params = w.rates->holeParams;
    for (int32_t c = 0; c < w.channelCount; ++c) {
        psyChannelResult& ch = *w.channels[c];
        const float spread = ch.windowSequence == WINDOW_EIGHT_SHORT ? 0.63f : 0.5f;
        for (int32_t b = 0; b < ch.bandCount; ++b) ch.bandSpreadEnergy[b] *= spread;
        if (params[0] != 0) shapeMinSnr(ch);
    }
    if (w.channelCount == 2) {
        psyChannelResult& left = *w.channels[0];
        psyChannelResult& right = *w.channels[1];
        for (int32_t j = 0; j < left.bandsActive; ++j) {
            if (w.element->msUsed[j] == 0) continue;
            const float eM = left.bandEnergy[j];
            const float eS = right.bandEnergy[j];
            // With energies 100 and 1 and minimum SNRs of 0.1 the common limit is 2.5: the mid
            // stays at 0.1, while the side rises to 2.5 and so loses its cap.
            msMinSnr(left.bandMinSnr[j], eM, 0.25f * left.bandMinSnr[j] * std::max(eM, eS));
            msMinSnr(right.bandMinSnr[j], eS, 0.25f * right.bandMinSnr[j] * std::max(eM, eS));
            if (eM > left.bandSpreadEnergy[j]) right.bandSpreadEnergy[j] = 0.9f * eS;
            // Compares with the side's spread energy as possibly just replaced, so a mid above its
            // spread also keeps the cap of both sides when the side has energy.
            if (eS > right.bandSpreadEnergy[j]) left.bandSpreadEnergy[j] = 0.9f * eM;
        }
    }
    for (int32_t c = 0; c < w.channelCount; ++c) {
        const psyChannelResult& ch = *w.channels[c];
        for (int32_t b = 0; b < ch.bandsActive; ++b) {
            w.hole[c][b] = ch.bandSpreadEnergy[b] > ch.bandEnergy[b] || ch.bandMinSnr[b] > 1.0f ? HOLE_NONE : HOLE_ALLOWED;
        }
    }
}

// Recomputes the thresholds from their entry roots plus the total raise, so a smaller raise in a
// later pass can lower them again. Bands already at or below their threshold are left alone.
void thresholdsRaise(reductionWork& w) {
    for (int32_t c = 0; c < w.channelCount; ++c) {
        psyChannelResult& ch = *w.channels[c];
        for (int32_t b = 0; b < ch.bandsActive; ++b) {
            const float energy = w.rates->weightedEnergy[c][b];
            if (!(energy > ch.bandThreshold[b])) continue;
            const float root = w.thrRoot[c][b] + w.thrRaise;
            float t = root * root * root * root;
            const float floor = ch.bandMinSnr[b] * energy;
            // A threshold of 16 has root 2, and a raise of 1 makes it 81. With energy 100 and
            // minimum SNR 0.5 a capped band stops at 50, though not below the threshold it already
            // has.
            if (t > floor && w.hole[c][b] != HOLE_NONE) {
                w.hole[c][b] = HOLE_MADE;
                t = std::max(floor, ch.bandThreshold[b]);
            }
            ch.bandThreshold[b] = t;
        }
    }
}

// The raise that moves entropy pe to target over `active` lines of constant part k.
float raiseFor(float k, float target, float pe, float active) {
    // Inverts an entropy of k less 4 * active * log2(root). With k = 800, 100 active lines and
    // entropy 400 the root is 2; for a target of 200 it is 2.83, a raise of 0.83. The caller must
    // rule out zero lines.
    return std::exp2((k - target) / (4.0f * active)) - std::exp2((k - pe) / (4.0f * active));
}

// Spreads the remaining entropy difference over the bands by active lines over raised root. A
// positive difference lowers thresholds and a negative one raises them.
void thresholdsRetune(reductionWork& w, float deltaPe) {
    float prefactor[2][64];
    float sum = 0.0f;
    for (int32_t c = 0; c < w.channelCount; ++c) {
        const psyChannelResult& ch = *w.channels[c];
        for (int32_t b = 0; b < ch.bandsActive; ++b) {
            // A capped band cannot rise further, so it takes a share only when thresholds are to
            // fall.
            const bool free = w.hole[c][b] < HOLE_MADE || deltaPe > 0.0f;
            prefactor[c][b] = free ? static_cast<float>(w.rates->channel[c].bandActiveLines[b]) /
                                         (w.thrRoot[c][b] + w.thrRaise)
                                   : 0.0f;
            sum += prefactor[c][b];
        }
    }
    const float norm = 1.0f / (QUANT_TINY + sum);
    for (int32_t c = 0; c < w.channelCount; ++c) {
        psyChannelResult& ch = *w.channels[c];
        for (int32_t b = 0; b < ch.bandsActive; ++b) {
            const int32_t lines = w.rates->channel[c].bandActiveLines[b];
            if (lines <= 0) continue;
            // The share is divided by the band's lines: a difference of -30 over two equal bands
            // of 10 lines gives 1.5 each, a factor of 2.83.
            const float x = -deltaPe * norm * prefactor[c][b] / static_cast<float>(lines);
            float t = ch.bandThreshold[b] * std::exp2(std::min(x, 20.0f));
            const float floor = ch.bandMinSnr[b] * w.rates->weightedEnergy[c][b];
            if (t > floor && w.hole[c][b] == HOLE_ALLOWED) {
                t = std::max(floor, ch.bandThreshold[b]);
                w.hole[c][b] = HOLE_MADE;
            }
            ch.bandThreshold[b] = t;
        }
    }
}

// Raises minimum SNRs to the floor from the top band of channels [from, to) down.
void floorRaiseChannels(reductionWork& w, int32_t from, int32_t to, float limit) {
    elementRateState& r = *w.rates;
    const psyChannelResult& top = *w.channels[from];
    // Works from the top position down and through all groups at each, stopping as soon as the
    // running total meets the limit. The layout comes from the first channel, so channels handled
    // together must share it.
    for (int32_t position = top.maxSfb - 1; position >= 0; --position) {
        for (int32_t g = 0; g < top.bandCount; g += top.bandsPerGroup) {
            for (int32_t c = from; c < to; ++c) {
                psyChannelResult& ch = *w.channels[c];
                const int32_t b = g + position;
                if (b >= ch.bandsActive || w.hole[c][b] == HOLE_NONE || !(ch.bandMinSnr[b] < MIN_SNR_FLOOR)) continue;
                ch.bandMinSnr[b] = MIN_SNR_FLOOR;
                ch.bandThreshold[b] = MIN_SNR_FLOOR * r.weightedEnergy[c][b];
                // The band is now counted at 1.5 per line, and the difference keeps the running
                // total current without a full recomputation.
                const float d = 1.5f * static_cast<float>(r.channel[c].nLines[b]) - r.channel[c].bandPe[b];
                r.peTotal += d;
                r.channel[c].pe += d;
                if (r.peTotal <= limit) return;
            }
        }
        if (r.peTotal <= limit) return;
    }
}

void minSnrFloorRaise(reductionWork& w, float limit) {
    if (w.rates->peTotal <= limit) return;
    if (w.channelCount == 1 || w.element->commonWindow != 0) {
        floorRaiseChannels(w, 0, w.channelCount, limit);
    } else {
        for (int32_t c = 0; c < w.channelCount && w.rates->peTotal > limit; ++c) floorRaiseChannels(w, c, c + 1, limit);
    }
}

// Makes band b of channel c a band that must not fall silent; its entropy leaves the total.
void closeHole(reductionWork& w, int32_t c, int32_t b) {
    psyChannelResult& ch = *w.channels[c];
    // Also guards the subtraction below: the callers skip bands in this state, so a band's entropy
    // leaves the total once.
    w.hole[c][b] = HOLE_NONE;
    // A threshold above the energy makes scfEstimate leave the band uncoded.
    ch.bandThreshold[b] = 2.0f * ch.bandEnergy[b];
    w.rates->peTotal -= w.rates->channel[c].bandPe[b];
}

// Gives up whole bands until the total meets the limit: first the much weaker side of mid/side
// bands, then quiet bands by rising energy limits.
void holesAllowMore(reductionWork& w, float limit) {
    elementRateState& r = *w.rates;
    if (w.channelCount == 2 && w.channels[0]->windowSequence == w.channels[1]->windowSequence) {
        const psyChannelResult& left = *w.channels[0];
        const psyChannelResult& right = *w.channels[1];
        for (int32_t j = 0; j < left.bandsActive && !(r.peTotal < limit); ++j) {
            if (w.element->msUsed[j] == 0) continue;
            const float e0 = left.bandEnergy[j];
            const float e1 = right.bandEnergy[j];
            if (w.hole[1][j] != HOLE_NONE && 0.4f * left.bandMinSnr[j] * e0 > e1) closeHole(w, 1, j);
            else if (w.hole[0][j] != HOLE_NONE && e0 < 0.4f * right.bandMinSnr[j] * e1) closeHole(w, 0, j);
        }
    }
    if (r.peTotal <= limit) return;

    int32_t firstHole[2];
    int32_t lowest = 64;
    int32_t highest = -1;
    float sum = 0.0f;
    int32_t count = 0;
    float minEn = FLOAT_LARGEST;
    for (int32_t c = 0; c < w.channelCount; ++c) {
        const psyChannelResult& ch = *w.channels[c];
        firstHole[c] = ch.windowSequence == WINDOW_EIGHT_SHORT ? r.holeParams[2] : r.holeParams[1];
        lowest = std::min(lowest, firstHole[c]);
        highest = std::max(highest, ch.bandsActive - 1);
        for (int32_t b = firstHole[c]; b < ch.bandsActive; ++b) {
            if (w.hole[c][b] == HOLE_NONE || !(ch.bandEnergy[b] > ch.bandThreshold[b])) continue;
            sum += ch.bandEnergy[b];
            ++count;
            minEn = std::min(minEn, ch.bandEnergy[b]);
        }
    }
    const float average = std::min(sum / (static_cast<float>(count) + QUANT_TINY), FLOAT_LARGEST);
    float enLimit[4];
    for (int32_t k = 0; k < 4; ++k) {
        // The limits are spaced evenly on a logarithmic scale up to the average: a minimum of 1
        // and an average of 128 give 2, 8, 32 and 128. With no candidate band the average is 0 and
        // so are the limits, which closes nothing.
        enLimit[k] = minEn * std::pow(average / (minEn + QUANT_TINY), static_cast<float>(2 * k + 1) / 7.0f);
    }
    for (int32_t k = 0; k < 4; ++k) {
        for (int32_t b = highest; b >= lowest; --b) {
            for (int32_t c = 0; c < w.channelCount; ++c) {
                const psyChannelResult& ch = *w.channels[c];
                if (b < firstHole[c] || b >= ch.bandsActive) continue;
                if (w.hole[c][b] != HOLE_NONE && enLimit[k] > ch.bandEnergy[b]) {
                    closeHole(w, c, b);
                    if (r.peTotal < limit) return;
                }
            }
        }
    }
}

}  // namespace

// Saves the threshold roots, relaxes the minimum SNRs and sets the flags, then raises the
// thresholds by one common amount. Up to two passes correct that raise; what is left is met by
// giving up quality or bands, or by retuning. The entropy is recomputed after each raise because
// the next decision reads it.
void thresholdsToTargetPe(psyChannelResult* const* channels, const psyElementResult& element,
                          elementRateState* rates, int32_t channelCount, float targetPe) {
    reductionWork w{};
    w.channels = channels;
    w.element = &element;
    w.rates = rates;
    w.channelCount = channelCount;
    for (int32_t c = 0; c < channelCount; ++c) {
        psyChannelResult& ch = *channels[c];
        // The roots must be taken before the first raise, which overwrites the thresholds.
        for (int32_t b = 0; b < ch.bandsActive; ++b) w.thrRoot[c][b] = std::pow(ch.bandThreshold[b], 0.25f);
        minSnrRelax(ch, rates->minSnrRelaxParams);
    }
    holeFlagsInit(w);

    const auto activeLines = static_cast<float>(static_cast<int32_t>(rates->activeLinesTotal));
    if (activeLines > 0.0f) {
        w.thrRaise = std::max(raiseFor(rates->peConstTotal, targetPe, rates->peTotal, activeLines), 0.0f);
    }
    thresholdsRaise(w);
    peFromThresholds(rates, channels, channelCount);

    for (int32_t pass = 0; pass < 2; ++pass) {
        if (std::fabs(rates->peTotal - targetPe) <= 0.05f * targetPe) break;
        float peFree = rates->peOffsetUsed;
        float constFree = 0.0f;
        float activeFree = 0.0f;
        for (int32_t c = 0; c < channelCount; ++c) {
            const channelPe& pe = rates->channel[c];
            for (int32_t b = 0; b < channels[c]->bandsActive; ++b) {
                // Bands held at their cap no longer respond to a raise, so the refinement is
                // worked out from the others.
                if (w.hole[c][b] >= HOLE_MADE) continue;
                peFree += pe.bandPe[b];
                constFree += pe.bandPeConst[b];
                activeFree += static_cast<float>(pe.bandActiveLines[b]);
            }
        }
        // With a target of 1000, a total of 1300 and 900 of it in free bands, the capped bands
        // hold 400 and the free ones must reach 600.
        const float targetFree = std::max(targetPe - (rates->peTotal - peFree), 0.0f);
        if (activeFree > 0.0f) {
            w.thrRaise = std::max(w.thrRaise + raiseFor(constFree, targetFree, peFree, activeFree), 0.0f);
            thresholdsRaise(w);
        }
        peFromThresholds(rates, channels, channelCount);
    }

    // For a target of 1000, a total of 1150 or more is brought down towards 1050 by these two
    // steps; anything below that, even under the target, is left to the retune.
    if (rates->peTotal >= 1.15f * targetPe) {
        minSnrFloorRaise(w, 1.05f * targetPe);
        holesAllowMore(w, 1.05f * targetPe);
    } else {
        thresholdsRetune(w, targetPe - rates->peTotal);
    }
}
