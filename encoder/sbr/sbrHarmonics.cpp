// SBR missing-harmonics detection; see the header.
#include "encoder/sbr/sbrHarmonics.h"

#include "encoder/base/sbrStageAlloc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

// Looks for tonal peaks in the high band that the patched low band lacks, and turns them into one
// flag per band plus a compensation for neighbouring bands. sbrHarmDetect fixes the order: timing
// decides whether new detections may start, measure refreshes the history, detectEstimate walks
// the estimates in time order, cleanup and removeEdge withdraw bands, and compensate works on what
// is left. Results, guides and transient data stay in the detector for the next frame, so frames
// must be passed once each and in sequence.
constexpr sbrHarmParams setA = {9, 20.0f, 1.26f, 15.0f, 1.26f, 0.3f, 0.1f, 0.3f, 0.5f, 0.995f, 0.995f, 0.8f, 50};
// Differs from setA in a higher diffThreshold and stricter edge drops; sbrHarmCreate takes it for
// 32000 Hz only.
constexpr sbrHarmParams setB = {9, 25.0f, 1.26f, 15.0f, 1.26f, 0.3f, 0.1f, 0.3f, 0.5f, 0.998f, 0.998f, 0.8f, 50};

struct qmfRange {
    int32_t s, e;
};

// The end is cut at stop, so a band starting at or above stop comes out empty, possibly with e
// below s; loops over it simply do not run.
qmfRange rangeOf(const int32_t* table, int32_t b, int32_t stop) { return {table[b], std::min(table[b + 1], stop)}; }

// Geometric over arithmetic mean; 1 when the arithmetic mean is 0.
float flatness(const float* values, int32_t n) {
    double sum = 0.0;
    double logSum = 0.0;
    // A value of zero or less has no usable logarithm; it forces the geometric mean to 0 instead.
    // For {1, 4} the result is 2 / 2.5 = 0.8.
    bool zero = false;
    for (int32_t i = 0; i < n; ++i) {
        sum += values[i];
        if (values[i] <= 0.0f) {
            zero = true;
        } else {
            logSum += std::log(static_cast<double>(values[i]));
        }
    }
    if (sum <= 0.0) return 1.0f;
    const double geometric = zero ? 0.0 : std::exp(logSum / n);
    return static_cast<float>(geometric / (sum / n));
}

// Whether new detections are allowed in this frame, and from which estimate.
bool timing(sbrHarmonicsDetector* d, const sbrFrameInfo* info, int32_t position, int32_t flag, int32_t* start) {
    const int32_t frameEnd = info->borders[info->envelopes];
    const int32_t slots = d->slotsPerFrame;
    // A transient whose shifted position falls beyond the last border does not count here. The
    // next frame, if it has no transient itself, then gets permission through the second branch.
    const bool transientRule = flag && position + d->transientOffset < frameEnd;
    bool allowed = false;
    *start = 0;
    if (transientRule) {
        allowed = true;
        *start = position + d->transientOffset <= slots / 2 ? 1 : 2;
    } else if (!flag && d->prevTransientFlag && !d->prevNewDetect) {
        allowed = true;
    } else if (d->prevNewDetect &&
               std::abs(info->borders[0] + slots - d->transientOffset - d->prevTransientPos) <
                   d->params->transientDistance) {
        allowed = true;
    }
    // The previous-frame fields are overwritten only now, because the branches above still need
    // the old values.
    d->prevTransientFlag = flag;
    d->prevTransientPos = position;
    d->prevNewDetect = transientRule ? 1 : 0;
    return allowed;
}

// Moves the kept estimates to the front of the history and computes only the newest rows. The kept
// rows are not measured again, so they still reflect the band table of the call that produced
// them.
void measure(sbrHarmonicsDetector* d, const sbrEstimates* est, const int32_t* table, int32_t bands, int32_t stop) {
    const int32_t e = d->estimates;
    const int32_t shift = d->newEstimates;
    for (int32_t r = 0; r + shift < e; ++r) {
        std::memcpy(d->detection[r], d->detection[r + shift], sizeof d->detection[r]);
        std::memcpy(d->difference[r], d->difference[r + shift], sizeof d->difference[r]);
        std::memcpy(d->flatHigh[r], d->flatHigh[r + shift], sizeof d->flatHigh[r]);
        std::memcpy(d->flatPatched[r], d->flatPatched[r + shift], sizeof d->flatPatched[r]);
    }
    for (int32_t i = e - shift; i < e; ++i) {
        for (int32_t b = 0; b < bands; ++b) {
            const qmfRange r = rangeOf(table, b, stop);
            float high[SBR_QMF_MAX_BANDS];
            float patched[SBR_QMF_MAX_BANDS];
            float maxHigh = 0.0f;
            float maxPatched = 0.0f;
            // Clamped because a band above stop can have its end below its start.
            const int32_t n = std::max(0, r.e - r.s);
            for (int32_t k = r.s; k < r.e; ++k) {
                high[k - r.s] = est->quota[i][k];
                // A QMF band without a patch source counts as 0, so it adds nothing to the patched
                // maximum.
                patched[k - r.s] = est->sourceBand[k] >= 0 ? est->quota[i][est->sourceBand[k]] : 0.0f;
                maxHigh = std::max(maxHigh, high[k - r.s]);
                maxPatched = std::max(maxPatched, patched[k - r.s]);
            }
            // Dividing by a patched maximum below 1 would inflate the ratio, so the high maximum
            // stands alone there: 30 against 2 gives 15, but 30 against 0.5 stays 30.
            d->difference[i][b] = maxPatched >= 1.0f ? maxHigh / maxPatched : maxHigh;
            d->flatHigh[i][b] = n > 1 ? flatness(high, n) : 1.0f;
            d->flatPatched[i][b] = n > 1 ? flatness(patched, n) : 1.0f;
        }
    }
}

// Tests one estimate, first against the guides left by the estimate before it, then by absolute
// criteria. Guides found here go to row i + 1, so estimates must be processed in ascending order.
void detectEstimate(sbrHarmonicsDetector* d, const sbrEstimates* est, int32_t i, const int32_t* table, int32_t bands,
                    int32_t stop) {
    const sbrHarmParams& p = *d->params;
    for (int32_t b = 0; b < bands; ++b) {
        const qmfRange r = rangeOf(table, b, stop);
        const float diffGuide = d->guideDiff[i][b];
        // A guide lowers the threshold so that a sinusoid already being followed is not lost as it
        // weakens. With setA a guide of 30 gives 15, a guide of 100 stays at 20, and a guide of 2
        // stops at the floor of 1.26.
        const float threshold =
            diffGuide == 0.0f ? p.diffThreshold
                              : std::min(p.diffThreshold, std::max(p.diffGuideDecay * diffGuide, p.diffGuideFloor));
        if (d->difference[i][b] > threshold) {
            d->detection[i][b] = 1;
            d->guideDiff[i + 1][b] = d->difference[i][b];
        } else if (diffGuide != 0.0f) {
            // The difference track has just broken off. Setting the tonality guide to its floor
            // lets the next test try to continue the band with the lowest possible limit.
            d->guideHigh[i][b] = p.tonalityGuideFloor;
        }
        const float highGuide = d->guideHigh[i][b];
        if (highGuide != 0.0f) {
            // With setA a guide of 20 gives a limit of 6; the limit never exceeds the unguided
            // threshold of 15.
            const float limit = std::min(p.tonalityThreshold, std::max(p.highGuideDecay * highGuide, p.tonalityGuideFloor));
            for (int32_t k = r.s; k < r.e; ++k) {
                if (est->quota[i][k] > limit) {
                    d->detection[i][b] = 1;
                    d->guideHigh[i + 1][b] = est->quota[i][k];
                }
            }
        }
        if (d->detection[i][b]) continue;
        if (r.e - r.s >= 2) {
            // Wide bands need a noise-like patch and a peaky original together; then each QMF band
            // above the tonality threshold counts, and the last one becomes the guide.
            if (d->flatPatched[i][b] > p.patchedFlatnessThreshold && d->flatHigh[i][b] < p.highFlatnessThreshold) {
                for (int32_t k = r.s; k < r.e; ++k) {
                    if (est->quota[i][k] > p.tonalityThreshold) {
                        d->detection[i][b] = 1;
                        d->guideHigh[i + 1][b] = est->quota[i][k];
                    }
                }
            }
        } else if (r.e - r.s == 1 && b < bands - 1) {
            const float q = est->quota[i][r.s];
            const float low = 1.0f / p.tonalityThreshold;
            const bool quietNeighbour = b == 0 ? d->difference[i][1] < low
                                               : (d->difference[i][b - 1] < low || d->difference[i][b + 1] < low);
            if (q > p.tonalityThreshold && quietNeighbour) {
                d->detection[i][b] = 1;
                d->guideHigh[i + 1][b] = q;
            }
        }
    }
}

// The strongest quota of a band over the estimates [first, end): its estimate and QMF band.
float peakOf(const sbrEstimates* est, const qmfRange& r, int32_t first, int32_t end, int32_t* estimate, int32_t* band) {
    // Starting below zero lets a quota of 0 count as a peak; equal values keep the earliest
    // estimate and lowest QMF band.
    float peak = -1.0f;
    *estimate = first;
    *band = r.s;
    for (int32_t i = first; i < end; ++i) {
        for (int32_t k = r.s; k < r.e; ++k) {
            if (est->quota[i][k] > peak) {
                peak = est->quota[i][k];
                *estimate = i;
                *band = k;
            }
        }
    }
    return peak;
}

// Clears the history rows too, so those that measure shifts down next frame no longer carry the
// band. Its guides go as well, since sbrHarmDetect keeps guides only for bands still set in
// result.
void clearBand(sbrHarmonicsDetector* d, int32_t* result, int32_t b) {
    result[b] = 0;
    for (int32_t i = 0; i < d->estimates; ++i) d->detection[i][b] = 0;
}

// Of two detected neighbours whose peaks lie in adjacent QMF bands, one is the same sinusoid.
void cleanup(sbrHarmonicsDetector* d, const sbrEstimates* est, int32_t* result, const int32_t* table, int32_t bands,
             int32_t stop, int32_t first) {
    for (int32_t b = 0; b + 1 < bands; ++b) {
        if (!result[b] || !result[b + 1] || table[b + 1] >= stop) continue;
        int32_t i0 = 0;
        int32_t k0 = 0;
        int32_t i1 = 0;
        int32_t k1 = 0;
        const float p0 = peakOf(est, rangeOf(table, b, stop), first, d->estimates, &i0, &k0);
        const float p1 = peakOf(est, rangeOf(table, b + 1, stop), first, d->estimates, &i1, &k1);
        // The peaks lie in different bands, so k1 is above k0 and only a distance of 1 goes on.
        if (k1 - k0 >= 2) continue;
        // If exactly one of the two was reported last frame, that one continues and the newcomer
        // is dropped, whatever their strengths.
        if (d->prevResult[b] != d->prevResult[b + 1]) {
            clearBand(d, result, d->prevResult[b] ? b + 1 : b);
            continue;
        }
        const int32_t peakEstimate = p0 >= p1 ? i0 : i1;
        // Without help from the last frame, the weaker one goes only if the signs face each other,
        // positive below and negative above. Equal peaks keep the lower band.
        if (est->sign[peakEstimate][k0] > 0 && est->sign[peakEstimate][k1] < 0) clearBand(d, result, p0 >= p1 ? b + 1 : b);
    }
}

// A steep drop of the spectrum (a band limit of the signal) looks tonal; no sinusoid is added there.
void removeEdge(sbrHarmonicsDetector* d, const sbrEstimates* est, int32_t* result, const int32_t* table, int32_t bands,
                int32_t stop) {
    const sbrHarmParams& p = *d->params;
    const float* x = est->bandMean;
    // Leaves room for reading x[j + 2] below both the stop band and the table's end.
    const int32_t top = std::min(stop, table[bands]) - 3;
    float largest = 0.0f;
    int32_t index = -1;
    // Searches downwards and stops at the first drop beyond edgeDrop, so the highest edge is the
    // one examined. With setA, 1000 falling to 4 two bands up is a drop of 0.996 and passes 0.995.
    for (int32_t j = top; j >= table[0]; --j) {
        if (x[j] == 0.0f) continue;
        const float drop = (x[j] - x[j + 2]) / x[j];
        if (drop > largest) {
            largest = drop;
            index = j;
        }
        if (drop > p.edgeDrop) break;
    }
    if (index < 0 || largest <= p.edgeDrop) return;
    // Above the edge the spectrum must stay fairly even; another strong change there means this is
    // no plain band limit.
    for (int32_t j = index + 1; j <= top; ++j) {
        if (x[j] != 0.0f && std::fabs(x[j] - x[j + 2]) / x[j] >= p.edgeFlatnessAbove) return;
    }
    // The four bands below must all stand far above the level past the edge. A lone sinusoid fails
    // this, since its lower neighbours are weak, and so keeps its flag.
    for (int32_t k = index - 4; k < index; ++k) {
        if (k < 0 || x[k] == 0.0f || (x[k] - x[index + 2]) / x[k] < p.edgeDropBelow) return;
    }
    for (int32_t b = 0; b < bands; ++b) {
        if (table[b] <= index && index < table[b + 1]) clearBand(d, result, b);
    }
}

// The rounded distance of the quota from 1 in powers of two, in either direction: 8 gives 3 and
// 0.25 gives 2. The small addend keeps a quota of 0 finite, giving 40.
int32_t compensationStep(const sbrHarmParams& p, float quota) {
    return std::min(p.compensationLimit,
                    static_cast<int32_t>(std::floor(std::fabs(std::log2(quota + 1e-12f)) + 0.5f)));
}

// Treats a peak at the border of its band, with signs facing across that border, as leaking into
// the undetected neighbour, which then receives the compensation. Contributions add up when both
// sides leak into one band.
void compensate(sbrHarmonicsDetector* d, const sbrEstimates* est, const int32_t* result, const int32_t* table,
                int32_t bands, int32_t stop, bool allowed, int32_t* compensation) {
    const sbrHarmParams& p = *d->params;
    std::fill(compensation, compensation + SBR_HARM_BANDS, 0);
    for (int32_t b = 0; b < bands; ++b) {
        if (!result[b] || table[b] >= stop) continue;
        const qmfRange r = rangeOf(table, b, stop);
        int32_t j = 0;
        int32_t k = 0;
        // Searches all estimates, unlike cleanup, which starts at the first one evaluated.
        peakOf(est, r, 0, d->estimates, &j, &k);
        if (k == r.s && b > 0 && !result[b - 1] && k > 0 && est->sign[j][k - 1] > 0 && est->sign[j][k] < 0)
            compensation[b - 1] += compensationStep(p, est->quota[j][k - 1]);
        if (k == r.e - 1 && b + 1 < bands && !result[b + 1] && k + 1 < SBR_QMF_MAX_BANDS && est->sign[j][k] > 0 &&
            est->sign[j][k + 1] < 0)
            compensation[b + 1] += compensationStep(p, est->quota[j][k + 1]);
    }
    // Without permission for new detections, compensation may only continue in bands that had it
    // last frame. The filtered values are stored, so a refused band does not qualify next time.
    if (!allowed) {
        for (int32_t b = 0; b < bands; ++b) {
            if (d->prevCompensation[b] == 0) compensation[b] = 0;
        }
    }
    std::copy(compensation, compensation + SBR_HARM_BANDS, d->prevCompensation);
}

}  // namespace

// Leaves out empty on failure. The estimate limit matters because the guide arrays have just one
// row more than SBR_MAX_ESTIMATES, and row estimates is written.
const errorDescriptor* sbrHarmCreate(std::unique_ptr<sbrHarmonicsDetector>* out, int32_t frameLength,
                                     int32_t sampleRate, int32_t bandCount, int32_t estimates, int32_t kept,
                                     int32_t newEstimates, int32_t variant) {
    out->reset();
    if (variant != 0 || estimates > SBR_MAX_ESTIMATES || bandCount > SBR_HARM_BANDS) return &genericError;
    std::unique_ptr<sbrHarmonicsDetector> d = zeroedRecord<sbrHarmonicsDetector>();
    if (!d) return &genericError;
    d->bandCount = bandCount;
    d->sampleRate = sampleRate;
    d->transientOffset = 4;
    d->keptEstimates = kept;
    d->estimates = estimates;
    d->newEstimates = newEstimates;
    d->slotsPerFrame = frameLength == 1920 ? 15 : 16;
    d->params = sampleRate == 32000 ? &setB : &setA;
    *out = std::move(d);
    return nullptr;
}

// The outputs describe the result after all withdrawals; flags and compensation are filled for all
// SBR_HARM_BANDS entries, with zeros above bands.
void sbrHarmDetect(sbrHarmonicsDetector* d, const sbrEstimates* est, const sbrFrameInfo* info,
                   int32_t transientPosition, int32_t transientFlag, int32_t* addHarmonic, int32_t* flags,
                   const int32_t* table, int32_t bands, int32_t stop, int32_t* compensation) {
    int32_t start = 0;
    const bool allowed = timing(d, info, transientPosition, transientFlag, &start);
    measure(d, est, table, bands, stop);

    const int32_t e = d->estimates;
    int32_t w = 0;
    // Estimates before the transient are skipped, and the guides of the last frame move to the
    // first row evaluated. A start of 2 with four estimates leaves only estimate 3.
    if (allowed && e > 1) {
        std::memcpy(d->guideDiff[start + 1], d->guideDiff[0], sizeof d->guideDiff[0]);
        std::memcpy(d->guideHigh[start + 1], d->guideHigh[0], sizeof d->guideHigh[0]);
        std::fill(std::begin(d->guideDetected[start]), std::end(d->guideDetected[start]), 0);
        w = start + 1;
    }
    for (int32_t i = w; i < e; ++i) {
        if (i > 0) std::memcpy(d->guideDetected[i], d->detection[i - 1], sizeof d->detection[i - 1]);
        std::fill(std::begin(d->detection[i]), std::end(d->detection[i]), 0);
        // Row i + 1 must be emptied before detectEstimate fills it, otherwise guides of an earlier
        // frame would survive.
        std::fill(std::begin(d->guideDiff[i + 1]), std::end(d->guideDiff[i + 1]), 0.0f);
        std::fill(std::begin(d->guideHigh[i + 1]), std::end(d->guideHigh[i + 1]), 0.0f);
        std::fill(std::begin(d->guideDetected[i + 1]), std::end(d->guideDetected[i + 1]), 0);
        detectEstimate(d, est, i, table, bands, stop);
    }

    int32_t result[SBR_HARM_BANDS] = {};
    for (int32_t b = 0; b < bands; ++b) {
        for (int32_t i = w; i < e; ++i) result[b] |= d->detection[i][b];
    }
    // Bands not reported last frame are refused here. The rest were all reported before, so
    // cleanup has no newcomer to settle.
    if (!allowed) {
        for (int32_t b = 0; b < bands; ++b) {
            if (!d->prevResult[b]) result[b] = 0;
        }
    } else {
        cleanup(d, est, result, table, bands, stop, w);
    }
    removeEdge(d, est, result, table, bands, stop);

    *addHarmonic = 0;
    for (int32_t b = 0; b < bands; ++b) *addHarmonic |= result[b];
    for (int32_t b = 0; b < SBR_HARM_BANDS; ++b) flags[b] = b < bands ? result[b] : 0;
    std::copy(result, result + SBR_HARM_BANDS, d->prevResult);
    std::copy(result, result + SBR_HARM_BANDS, d->guideDetected[0]);
    // Condenses the guides into row 0 for the next frame. The latest nonzero guide wins, so a
    // track survives estimates that missed it; row e is included because the last estimate writes
    // there.
    for (int32_t b = 0; b < bands; ++b) {
        float diffGuide = 0.0f;
        float highGuide = 0.0f;
        if (result[b]) {
            for (int32_t i = w; i <= e; ++i) {
                if (d->guideDiff[i][b] != 0.0f) diffGuide = d->guideDiff[i][b];
                if (d->guideHigh[i][b] != 0.0f) highGuide = d->guideHigh[i][b];
            }
        }
        d->guideDiff[0][b] = diffGuide;
        d->guideHigh[0][b] = highGuide;
    }
    compensate(d, est, result, table, bands, stop, allowed, compensation);
}
