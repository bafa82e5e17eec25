// Envelope and noise decoding of SBR frames; see the header.
#include "decoder/sbr/sbrEnvelopeDecoder.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace {

// Turns a frame's deltas into absolute quantised values, then into linear energies and noise
// levels. decodeSbrData takes the first channel through envelope and noise, then the second,
// undoes coupling across the pair and stores what the next frame needs. SbrPrevData holds the
// still quantised values that time deltas build on, so it is written before dequantisation. A
// value out of range, or a time-coded frame that does not start where the last one ended, sets
// frameError; the envelope is then replaced by synthetic time deltas that run through the same
// accumulation.
constexpr float BALANCE_CENTRE = 12.0f;
constexpr float NOISE_MAX = 35.0f;

int32_t valuesOf(const SbrFrameData* d, int32_t envelope) {
    return d->grid.freqRes[envelope] ? d->highBands : d->lowBands;
}

// dequantSbrEnvelope halves the exponent at ampRes 0, so 70 there and 35 at ampRes 1 both mean
// 2^35 before the factor.
float maximumOf(const SbrFrameData* d) { return d->ampRes ? 35.0f : 70.0f; }

// Applies f(k, first band, band count) to the high-resolution bands of value k of a
// low-resolution envelope.
template <typename F>
void forLowBand(int32_t offset, int32_t k, F f) {
    // With 5 low and 9 high bands the offset is 1: value 0 covers band 0 alone, value 1 bands 1
    // and 2, value 4 bands 7 and 8. A negative offset makes the first values cover three bands
    // each.
    if (offset < 0 && k < -offset) {
        f(3 * k, 3);
    } else if (offset >= 0 && k < offset) {
        f(k, 1);
    } else {
        f(2 * k - offset, 2);
    }
}

}  // namespace

void clearSbrPrevData(SbrPrevData* previous) { *previous = SbrPrevData{}; }

// Reads header.noiseBandCount, so the frequency tables must be built first. previousEndBorder =
// slots makes the next frame expected to start at border 0.
void initSbrFrameData(SbrFrameData* d, int32_t lowBands, int32_t highBands, int32_t dequantFactor, int32_t slots) {
    d->dequantFactor = dequantFactor;
    d->slots = slots;
    d->previousEndBorder = slots;
    d->lowBands = lowBands;
    d->highBands = highBands;
    d->lowHighOffset = 2 * lowBands - highBands;
    d->noiseBands = d->header.noiseBandCount;
    d->invfBands = d->header.noiseBandCount;
    d->header.frameError = 0;
    std::fill(std::begin(d->previousInvfMode), std::end(d->previousInvfMode), 0);
    std::fill(std::begin(d->addHarmonic), std::end(d->addHarmonic), 0);
}

void accumulateSbrEnvelope(SbrFrameData* d, SbrPrevData* previous) {
    float* v = d->envelope;
    for (int32_t e = 0; e < d->grid.envelopes; ++e) {
        const int32_t n = valuesOf(d, e);
        const bool high = d->grid.freqRes[e] != 0;
        for (int32_t k = 0; k < n; ++k) {
            if (d->dfEnvelope[e]) {
                int32_t from = k;
                if (!high) forLowBand(d->lowHighOffset, k, [&from](int32_t band, int32_t) { from = band; });
                v[k] += previous->envelope[from];
            } else if (k > 0) {
                v[k] += v[k - 1];
            }
            // The memory is written back in high resolution after each value, so a later
            // time-coded envelope of this frame builds on this one even when their resolutions
            // differ.
            if (high) {
                previous->envelope[k] = v[k];
            } else {
                forLowBand(d->lowHighOffset, k, [&](int32_t band, int32_t count) {
                    for (int32_t i = 0; i < count; ++i) previous->envelope[band + i] = v[k];
                });
            }
        }
        v += n;
    }
}

// Judges absolute values, so it belongs between accumulation and dequantisation. NaN fails the
// comparisons and counts as out of range.
bool checkSbrEnvelope(const SbrFrameData* d, SbrPrevData* previous) {
    const float maximum = maximumOf(d);
    bool ok = true;
    for (int32_t i = 0; i < d->totalValues; ++i) ok = ok && d->envelope[i] >= 0.0f && d->envelope[i] <= maximum;
    for (int32_t k = 0; k < d->highBands; ++k) previous->envelope[k] = std::clamp(previous->envelope[k], 0.0f, maximum);
    return ok;
}

void compensateSbrTiming(SbrFrameData* d) {
    SbrFrameGrid& g = d->grid;
    const int32_t start = d->previousEndBorder - d->slots;
    const int32_t t0 = g.borders[0];
    const int32_t t1 = g.borders[1];
    float c = 0.0f;
    if (t1 - start > 0) {
        // Stretching the first envelope back to the previous frame's end must keep its total
        // energy. With start 0, t0 4 and t1 8 the length doubles and c = log2(4 / 8) = -1, half
        // the energy per slot.
        c = std::log2(static_cast<float>(t1 - t0) / static_cast<float>(t1 - start));
        g.borders[0] = static_cast<uint8_t>(start);
        g.noiseBorders[0] = static_cast<uint8_t>(start);
    }
    if (d->ampRes == 0) c *= 2.0f;
    if (d->coupling == 2) return;
    // A frequency-coded envelope carries its level in the start value alone: raising every
    // delta would tilt the envelope instead of moving it.
    const int32_t n = d->dfEnvelope[0] ? valuesOf(d, 0) : std::min(valuesOf(d, 0), 1);
    for (int32_t k = 0; k < n; ++k) d->envelope[k] += c;
}

void concealSbrFrame(SbrFrameData* d, const SbrPrevData* previous) {
    // The deltas made below are added to the memory, so resolution and coupling must be those it
    // was written with.
    d->ampRes = previous->ampRes;
    d->coupling = previous->coupling;
    std::copy(std::begin(d->previousInvfMode), std::end(d->previousInvfMode), d->invfMode);
    SbrFrameGrid& g = d->grid;
    g = SbrFrameGrid{};
    g.envelopes = 1;
    g.borders[0] = static_cast<uint8_t>(d->previousEndBorder - d->slots);
    g.borders[1] = static_cast<uint8_t>(d->slots);
    g.freqRes[0] = 1;
    g.transientEnvelope = -1;
    g.noiseEnvelopes = 1;
    g.noiseBorders[0] = g.borders[0];
    g.noiseBorders[1] = g.borders[1];
    d->dfEnvelope[0] = 1;
    d->dfNoise[0] = 1;
    std::fill(std::begin(d->noise), std::end(d->noise), 0.0f);
    const bool balance = d->coupling == 2;
    const float scale = d->ampRes == 0 ? 2.0f : 1.0f;
    const float step = (balance ? 0.5f : 1.0f) * scale;
    const float target = (balance ? BALANCE_CENTRE : 0.0f) * scale;
    // Each band moves one step towards the target. Uncoupled at ampRes 1, a 5 becomes 4, half the
    // energy; a balance value of 9 becomes 9.5 on its way to 12. At ampRes 0 step and target
    // double.
    for (int32_t k = 0; k < d->highBands; ++k) d->envelope[k] = previous->envelope[k] > target ? -step : step;
    d->totalValues = d->highBands;
}

void dequantSbrEnvelope(SbrFrameData* d) {
    const float a = d->ampRes == 0 ? 2.0f : 1.0f;
    const float factor = static_cast<float>(d->dequantFactor);
    for (int32_t i = 0; i < d->totalValues; ++i) d->envelope[i] = factor * std::exp2(d->envelope[i] / a);
}

void decodeSbrEnvelope(SbrFrameData* d, SbrPrevData* previous, const SbrPrevData* other) {
    // An unexpected start border means the previous frame is not the one this frame follows. Time
    // deltas then lack their base and the frame is concealed; frequency deltas stand alone, so
    // only the timing is corrected.
    if (!previous->frameError && !d->header.frameError &&
        d->grid.borders[0] != d->previousEndBorder - d->slots) {
        if (d->dfEnvelope[0]) {
            d->header.frameError = 1;
        } else {
            previous->frameError = 1;
        }
    }
    if (d->header.frameError) {
        concealSbrFrame(d, previous);
        accumulateSbrEnvelope(d, previous);
        dequantSbrEnvelope(d);
        return;
    }
    if (previous->frameError) compensateSbrTiming(d);
    if (d->coupling != previous->coupling && other) {
        // Translates the memory to the new coupling mode before deltas are added to it. A level
        // channel that becomes uncoupled keeps its values.
        for (int32_t k = 0; k < d->highBands; ++k) {
            if (previous->coupling == 2) {
                previous->envelope[k] = other->envelope[k];
            } else if (d->coupling == 1) {
                previous->envelope[k] = (other->envelope[k] + previous->envelope[k]) / 2.0f;
            } else if (d->coupling == 2) {
                previous->envelope[k] = BALANCE_CENTRE;
            }
        }
    }
    // Accumulation overwrites the memory; this copy lets a rejected frame be concealed from the
    // values before it. The recursion goes one level deep, because frameError is set by then and
    // the inner call conceals and returns.
    float kept[SBR_HIGH_BANDS_MAX];
    std::copy(std::begin(previous->envelope), std::end(previous->envelope), kept);
    accumulateSbrEnvelope(d, previous);
    if (!checkSbrEnvelope(d, previous)) {
        d->header.frameError = 1;
        std::copy(std::begin(kept), std::end(kept), previous->envelope);
        decodeSbrEnvelope(d, previous, nullptr);
        return;
    }
    dequantSbrEnvelope(d);
}

void decodeSbrNoise(SbrFrameData* d, SbrPrevData* previous) {
    const int32_t n = d->noiseBands;
    float* v = d->noise;
    for (int32_t q = 0; q < d->grid.noiseEnvelopes; ++q) {
        float* env = v + q * n;
        for (int32_t k = 0; k < n; ++k) {
            if (d->dfNoise[q]) {
                // v[k] is the first noise envelope, already absolute when q is 1. This relies on a
                // frame having two at most.
                env[k] += q == 0 ? previous->noise[k] : v[k];
            } else if (k > 0) {
                env[k] += env[k - 1];
            }
        }
    }
    const int32_t count = d->grid.noiseEnvelopes * n;
    for (int32_t i = 0; i < count; ++i) v[i] = std::clamp(v[i], 0.0f, NOISE_MAX);
    // Saved before the conversion below, since time deltas need quantised values. Coupled channels
    // stay quantised until unmapSbrCoupling.
    std::copy(v + (d->grid.noiseEnvelopes - 1) * n, v + count, previous->noise);
    if (d->coupling == 0) {
        for (int32_t i = 0; i < count; ++i) v[i] = std::exp2(6.0f - v[i]);
    }
}

void unmapSbrCoupling(SbrFrameData* level, SbrFrameData* balance) {
    float* l = level->envelope;
    float* r = balance->envelope;
    for (int32_t i = 0; i < level->totalValues; ++i) {
        // Dividing out the factor leaves p, the energy ratio of the first channel to the second. p
        // = 1 gives both channels l; p = 3 gives 1.5 l and 0.5 l, so the sum stays 2 l.
        const float p = r[i] * std::exp2(-12.0f) / static_cast<float>(level->dequantFactor);
        r[i] = 2.0f * l[i] / (p + 1.0f);
        l[i] = p * r[i];
    }
    const int32_t noise = level->grid.noiseEnvelopes * level->noiseBands;
    for (int32_t i = 0; i < noise; ++i) {
        const float n = std::exp2(6.0f - level->noise[i]);
        const float p = std::exp2(balance->noise[i] - 12.0f);
        balance->noise[i] = 2.0f * n / (p + 1.0f);
        level->noise[i] = p * balance->noise[i];
    }
}

void decodeSbrData(SbrFrameData* first, SbrPrevData* firstPrevious, SbrFrameData* second,
                   SbrPrevData* secondPrevious) {
    decodeSbrEnvelope(first, firstPrevious, secondPrevious);
    decodeSbrNoise(first, firstPrevious);
    if (second) {
        if (first->header.frameError) second->header.frameError = 1;
        decodeSbrEnvelope(second, secondPrevious, firstPrevious);
        decodeSbrNoise(second, secondPrevious);
        // Unmapping walks both channels with the first one's counts, so an error in either
        // conceals both. The first channel's memory already includes this frame, and its
        // concealment steps on from there.
        if (second->header.frameError && !first->header.frameError) {
            first->header.frameError = 1;
            decodeSbrEnvelope(first, firstPrevious, nullptr);
        }
        if (first->coupling != 0) unmapSbrCoupling(first, second);
    }
    for (auto [d, previous] : {std::pair{second, secondPrevious}, std::pair{first, firstPrevious}}) {
        if (!d) continue;
        previous->frameError = d->header.frameError;
        previous->coupling = d->coupling;
        previous->ampRes = d->ampRes;
        d->previousEndBorder = d->grid.borders[d->grid.envelopes];
    }
}
