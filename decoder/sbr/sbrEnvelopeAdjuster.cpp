// SBR HF adjustment; see the header.
#include "decoder/sbr/sbrEnvelopeAdjuster.h"

#include "codecTables/sbrConstantData.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>

namespace {

// Shapes the generated high band to the transmitted energies, one envelope at a time.
// adjustSbrEnvelope marks the sinusoids, then for each envelope calcSbrGains derives gain, noise
// and sine energies, limitSbrGains bounds and rebalances them, a square root makes them
// amplitudes, and applySbrGains changes the QMF samples. The stages pass their results through
// arrays in the adjuster, indexed by band minus k_x, so their order is fixed. Gain history,
// sinusoid map, noise position and sine phase carry over from one frame to the next.
constexpr SbrErrorRecord adjusterError{"sbrEnvelopeAdjuster.cpp", 0, "genericError", "generic Error"};
// Factors on energy ratios, applied before the square root. With the last one, a
// target-to-estimate ratio above 1e-10 already reaches MAX_GAIN, so that cap takes over.
constexpr float LIMITER_GAINS[4] = {0.5011932f, 1.0f, 1.9952693f, 1e20f};
// Indexed by the smoothing mode bit: 0 smooths, 1 switches smoothing off.
constexpr int32_t SMOOTHING_LENGTH[2] = {4, 0};
// The share of the previous envelope's gain in the first four slots of an envelope.
constexpr float SMOOTHING_WEIGHTS[4] = {0.6666667f, 0.36516383f, 0.14699434f, 0.0318305f};
// Four phases a quarter turn apart; applySbrGains moves on by one per slot.
constexpr float SINE_RE[4] = {1.0f, 0.0f, -1.0f, 0.0f};
constexpr float SINE_IM[4] = {0.0f, 1.0f, 0.0f, -1.0f};
// Keeps the limiter's divisions finite when a band sums to zero.
constexpr float GUARD = 1e-12f;
constexpr float MAX_GAIN = 1e10f;
constexpr float MAX_BOOST = 2.5118864f;

// One envelope of the frame, as the gain stages see it.
struct Envelope {
    int32_t index;
    int32_t firstSlot;  // QMF slots
    int32_t endSlot;
    const float* energies;  // one per band of the envelope's resolution
    const float* noise;     // one per noise band
    bool noNoise;
    int32_t smoothing;  // slots blended with the previous gains
    int32_t bandLimit;  // B: the first QMF band adjusted
    float** re;
    float** im;
};

// A sinusoid in band m counts in this envelope when it starts at or before it (from the
// transient envelope on) or already sounded in the previous frame.
bool sineSounds(const SbrEnvelopeAdjuster* a, const SbrFrameData* frame, const Envelope& e, int32_t m) {
    // The mark must be set in the current frame; one left only in the previous map does not sound.
    return a->sineMap[m] != 0 && (e.index >= frame->grid.transientEnvelope || a->previousSineMap[m] != 0);
}

// Works on energies. With energy 8, q 3 and estimate 1, the noise level is 8 * 3 / 4 = 6, a sine
// gets 8 / 4 = 2, and the gain is 8 / (4 * 2) = 1 with noise, 8 / 2 = 4 without, or 8 * 3 / (4 *
// 2) = 3 where the band holds a sine. The 1 added to the estimate keeps silent bands from dividing
// by zero.
void calcSbrGains(SbrEnvelopeAdjuster* a, const SbrFrameData* frame, const Envelope& e) {
    const SbrFrequencyTables& t = a->tables;
    const bool high = frame->grid.freqRes[e.index] != 0;
    const int32_t* borders = high ? t.high : t.low;
    const int32_t bandCount = high ? t.highBands : t.lowBands;
    const float slots = static_cast<float>(e.endSlot - e.firstSlot);
    int32_t noiseBand = 0;
    for (int32_t j = 0; j < bandCount; ++j) {
        const int32_t lo = borders[j] - t.kx;
        const int32_t hi = borders[j + 1] - t.kx;
        // A band that starts below the limit belongs to the coded signal. Its gain of 1 is not
        // applied to samples but does enter the gain history, a neutral value should the limit
        // drop later.
        if (borders[j] < e.bandLimit) {
            for (int32_t m = lo; m < hi; ++m) {
                a->gain[m] = 1.0f;
                a->estimated[m] = a->target[m] = a->noiseLevel[m] = a->sineLevel[m] = 0.0f;
            }
            continue;
        }
        bool bandHasSine = false;
        float bandEnergy = 0.0f;
        for (int32_t m = lo; m < hi; ++m) {
            const int32_t k = m + t.kx;
            float sum = 0.0f;
            for (int32_t n = e.firstSlot; n < e.endSlot; ++n) sum += e.re[n][k] * e.re[n][k] + e.im[n][k] * e.im[n][k];
            // A mean over the envelope's slots, so its borders must be strictly ascending.
            a->estimated[m] = sum / slots;
            bandEnergy += a->estimated[m];
            bandHasSine = bandHasSine || sineSounds(a, frame, e, m);
        }
        // Without interpolation the whole band shares one estimate: 2, 4 and 6 become 4, 4 and 4.
        if (frame->header.bs_interpol_freq == 0)
            std::fill(a->estimated + lo, a->estimated + hi, bandEnergy / static_cast<float>(hi - lo));
        const float energy = e.energies[j];
        // noiseBand moves forward only, following the ascending bands; it may jump several noise
        // bands after bands skipped by the limit.
        for (int32_t m = lo; m < hi; ++m) {
            while (noiseBand < t.noiseBands - 1 && m + t.kx >= t.noise[noiseBand + 1]) ++noiseBand;
            const float q = e.noise[noiseBand];
            const float r = a->estimated[m];
            a->target[m] = energy;
            a->noiseLevel[m] = energy * q / (1.0f + q);
            a->sineLevel[m] = sineSounds(a, frame, e, m) ? energy / (1.0f + q) : 0.0f;
            // One sine changes the gain of the whole band, not just of the line it sits on.
            if (bandHasSine) {
                a->gain[m] = energy * q / ((1.0f + q) * (r + 1.0f));
            } else if (e.noNoise) {
                a->gain[m] = energy / (r + 1.0f);
            } else {
                a->gain[m] = energy / ((1.0f + q) * (r + 1.0f));
            }
        }
    }
}

// Expects limiter borders relative to k_x. At limiter gain 1, a target sum of 40 over an estimate
// of 10 caps gains at 4; a gain of 8 with noise 6 becomes 4 with noise 3, which keeps their
// proportion.
void limitSbrGains(SbrEnvelopeAdjuster* a, const SbrFrameData* frame, const Envelope& e) {
    const SbrFrequencyTables& t = a->tables;
    const float limiterGain = LIMITER_GAINS[frame->header.bs_limiter_gains & 3];
    for (int32_t i = 0; i < t.limiterBands; ++i) {
        const int32_t from = std::max(t.limiter[i], e.bandLimit - t.kx);
        const int32_t to = t.limiter[i + 1];
        if (from >= to) continue;
        float targetSum = 0.0f, estimatedSum = 0.0f;
        for (int32_t m = from; m < to; ++m) {
            targetSum += a->target[m];
            estimatedSum += a->estimated[m];
        }
        const float maxGain = std::min(limiterGain * (targetSum / (estimatedSum + GUARD)), MAX_GAIN);
        float outputSum = 0.0f;
        for (int32_t m = from; m < to; ++m) {
            if (a->gain[m] > maxGain) {
                a->noiseLevel[m] *= maxGain / a->gain[m];
                a->gain[m] = maxGain;
            }
            // Must match the choice in applySbrGains, where a sine or a noise-free envelope
            // silences the noise; otherwise the boost would count energy that is not output.
            const float added = a->sineLevel[m] != 0.0f ? a->sineLevel[m] : (e.noNoise ? 0.0f : a->noiseLevel[m]);
            outputSum += a->estimated[m] * a->gain[m] + added;
        }
        // Restores the energy the cap took away: a target of 40 against an output of 20 gives 2,
        // while 40 against 10 stops at MAX_BOOST. It falls below 1 when the output exceeds the
        // target.
        const float boost = std::min(targetSum / (outputSum + GUARD), MAX_BOOST);
        for (int32_t m = from; m < to; ++m) {
            a->gain[m] *= boost;
            a->noiseLevel[m] *= boost;
            a->sineLevel[m] *= boost;
        }
    }
}

void applySbrGains(SbrEnvelopeAdjuster* a, const Envelope& e) {
    const SbrFrequencyTables& t = a->tables;
    // After a reset the old history belongs to another band layout, so the first envelope blends
    // with its own values and smoothing has no effect.
    if (a->startup) {
        std::copy(std::begin(a->gain), std::end(a->gain), a->gainHistory);
        std::copy(std::begin(a->noiseLevel), std::end(a->noiseLevel), a->noiseHistory);
        a->startup = 0;
    }
    for (int32_t n = e.firstSlot; n < e.endSlot; ++n) {
        const int32_t step = n - e.firstSlot;
        const float w = e.smoothing > 0 && step <= 3 ? SMOOTHING_WEIGHTS[step] : 0.0f;
        float* re = e.re[n];
        float* im = e.im[n];
        for (int32_t k = e.bandLimit; k < t.top; ++k) {
            const int32_t m = k - t.kx;
            // In the first slot an old gain of 3 and a new one of 6 give about 2 + 2 = 4. From the
            // fifth slot on, w is 0 and the new gain stands alone.
            const float g = w * a->gainHistory[m] + (1.0f - w) * a->gain[m];
            const float sine = a->sineLevel[m];
            const float q = sine != 0.0f || e.noNoise ? 0.0f : w * a->noiseHistory[m] + (1.0f - w) * a->noiseLevel[m];
            // Advances for each adjusted band, even where the noise is silent, and wraps from 511
            // to 0. After a reset the first entry used is therefore 1.
            a->noiseIndex = (a->noiseIndex + 1) & 511;
            const sbrComplex& v = sbrNoiseTableV[a->noiseIndex];
            const float sign = (k & 1) ? -1.0f : 1.0f;
            re[k] = g * re[k] + q * v.re + sine * SINE_RE[a->sineIndex];
            im[k] = g * im[k] + q * v.im + sign * sine * SINE_IM[a->sineIndex];
        }
        // One phase step per slot, shared by the bands, so the rotation runs on across envelopes
        // and frames.
        a->sineIndex = (a->sineIndex + 1) & 3;
    }
    // Stores the envelope's own gains, not the blended ones, as the starting point for smoothing
    // the next envelope.
    std::copy(std::begin(a->gain), std::end(a->gain), a->gainHistory);
    std::copy(std::begin(a->noiseLevel), std::end(a->noiseLevel), a->noiseHistory);
}

}  // namespace

const SbrErrorRecord* createSbrEnvelopeAdjuster(std::unique_ptr<SbrEnvelopeAdjuster>& out, SbrHeader* header,
                                                int32_t channels, int32_t qmfSlots, int32_t outputRate,
                                                int32_t sbrSlots) {
    out.reset();
    std::unique_ptr<SbrEnvelopeAdjuster> a(new (std::nothrow) SbrEnvelopeAdjuster{});
    // The slot count is checked before it divides below.
    if (!a || sbrSlots <= 0) return &adjusterError;
    a->transientMemory = -1;
    a->sineIndex = 0;
    // QMF slots per border unit: 32 over 16 gives 2.
    a->slotRatio = qmfSlots / sbrSlots;
    if (const SbrErrorRecord* e = resetSbrEnvelopeAdjuster(a.get(), header, channels, outputRate)) return e;
    out = std::move(a);
    return nullptr;
}

// Rebuilds the tables from the header and prepares the carried state for them. The sine phase and
// transient memory are not touched, so a sounding sinusoid keeps its rotation.
const SbrErrorRecord* resetSbrEnvelopeAdjuster(SbrEnvelopeAdjuster* a, SbrHeader* header, int32_t channels,
                                               int32_t outputRate) {
    a->startup = 1;
    if (!resetSbrFrequencyTables(&a->tables, header, channels, outputRate)) return &adjusterError;
    a->noiseIndex = 0;
    // The map marks QMF bands; moving it with k_x keeps each mark on its band.
    const int32_t moved = a->sineMapKx - a->tables.kx;
    int32_t carried[SBR_HIGH_BANDS_MAX] = {};
    for (int32_t m = 0; m < SBR_HIGH_BANDS_MAX; ++m) {
        // If k_x falls from 20 to 18, moved is 2 and the mark at index 3 goes to index 5, band 23
        // both times. Marks shifted outside the array are dropped.
        const int32_t from = m - moved;
        if (from >= 0 && from < SBR_HIGH_BANDS_MAX) carried[m] = a->previousSineMap[from];
    }
    std::copy(std::begin(carried), std::end(carried), a->previousSineMap);
    a->sineMapKx = a->tables.kx;
    return nullptr;
}

void freeSbrEnvelopeAdjuster(std::unique_ptr<SbrEnvelopeAdjuster>& adjuster) { adjuster.reset(); }

void adjustSbrEnvelope(SbrEnvelopeAdjuster* a, const SbrFrameData* frame, float** re, float** im,
                       int32_t codedBandLimit) {
    const SbrFrequencyTables& t = a->tables;
    const SbrFrameGrid& grid = frame->grid;
    // A limit at the top leaves no band to adjust.
    const int32_t bandLimit = std::clamp(codedBandLimit, t.kx, t.top);

    std::fill(a->sineMap, a->sineMap + (t.top - t.kx), 0);
    for (int32_t i = 0; i < t.highBands; ++i) {
        // A sinusoid sits in the middle of its high-resolution band: with k_x 18 and borders 20
        // and 23, the index is 2 + 3 / 2 = 3, band 21.
        const int32_t middle = t.high[i] - t.kx + (t.high[i + 1] - t.high[i]) / 2;
        a->sineMap[middle] = frame->addHarmonic[i];
    }

    const float* energies = frame->envelope;
    for (int32_t l = 0; l < grid.envelopes; ++l) {
        Envelope e{};
        e.index = l;
        // Slots count from the row the caller passes in. A border of 18 at ratio 2 ends at slot
        // 36, within the look-ahead rows.
        e.firstSlot = a->slotRatio * grid.borders[l];
        e.endSlot = a->slotRatio * grid.borders[l + 1];
        e.energies = energies;
        const bool secondNoise = grid.noiseEnvelopes > 1 && grid.borders[l] >= grid.noiseBorders[1];
        e.noise = frame->noise + (secondNoise ? frame->noiseBands : 0);
        // A stored 0 matches the first envelope, so a transient at the end of the previous frame
        // still suppresses noise and smoothing here.
        e.noNoise = l == grid.transientEnvelope || l == a->transientMemory;
        e.smoothing = e.noNoise ? 0 : SMOOTHING_LENGTH[frame->header.bs_smoothing_mode & 1];
        e.bandLimit = bandLimit;
        e.re = re;
        e.im = im;
        calcSbrGains(a, frame, e);
        limitSbrGains(a, frame, e);
        // Limiting compares energies, so the roots are taken only afterwards; samples need
        // amplitudes.
        for (int32_t m = bandLimit - t.kx; m < t.top - t.kx; ++m) {
            a->sineLevel[m] = std::sqrt(a->sineLevel[m]);
            a->gain[m] = std::sqrt(a->gain[m]);
            a->noiseLevel[m] = std::sqrt(a->noiseLevel[m]);
        }
        applySbrGains(a, e);
        // Envelopes lie back to back with as many values as their resolution has bands: with 10
        // high and 5 low bands, a high, low, high sequence starts at 0, 10 and 15.
        energies += grid.freqRes[l] ? frame->highBands : frame->lowBands;
    }

    // A transient index equal to the envelope count points past this frame, to envelope 0 of the
    // next.
    a->transientMemory = grid.transientEnvelope == grid.envelopes ? 0 : -1;
    // Saved after the loop, since sineSounds compares against the previous frame's map throughout.
    std::copy(std::begin(a->sineMap), std::end(a->sineMap), a->previousSineMap);
}
