// Parametric stereo analysis: the stage's creation, and per frame the parameters measured
// on plain QMF bands and the downmix formed on the 16 hybrid bands of QMF bands 0..2 and
// on QMF bands 3..63.
#include "encoder/ps/psEncoder.h"

#include "encoder/base/sbrStageAlloc.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Added to powers so that a silent band neither divides by zero nor makes the downmix gain
// undefined.
constexpr float POWER_FLOOR = 9.3132255e-14f;  // 2^-43
constexpr float IID_FLOOR = 9.3132257e-10f;    // 2^-30
constexpr float LOG2_E = 1.4427f;
// Upper limit of each ICC band's stored value. That value grows as the channels grow less alike,
// so the limit bounds the decorrelation, most tightly in the lowest band.
constexpr float iccCeiling[PS_ICC_BANDS] = {0.15f, 0.5f, 0.8f, 0.8f, 0.8f, 0.8f, 0.8f, 0.8f};

// Rows are laid out array by array, then slot by slot. With 64 bands, array 1, slot 2 starts at
// (17 + 2) * 64 = 1216.
float* storeRow(psEncoder* ps, int32_t array, int32_t slot) {
    return ps->slotStore.get() + (static_cast<std::size_t>(array) * PS_STORE_SLOTS + static_cast<std::size_t>(slot)) *
                                     static_cast<std::size_t>(ps->bands);
}

// The IID band that holds each QMF band.
struct iidBandOfQmf {
    int32_t band[PS_QMF_BANDS];
    constexpr iidBandOfQmf() : band() {
        for (int32_t b = 0; b < PS_IID_BANDS; ++b) {
            for (int32_t k = psIidBorders[b]; k < psIidBorders[b + 1]; ++k) band[k] = b;
        }
    }
};
constexpr iidBandOfQmf iidBandOf;

// Must run before measure, which reads the borders of entry 0 set here and writes its parameters
// over that entry.
void ageHistory(psEncoder* ps) {
    // Runs from the oldest entry down, so each one is copied before it is overwritten. codingDelay
    // is at most 4, the last history index.
    for (int32_t h = ps->codingDelay; h >= 1; --h) {
        ps->headerFlag[h] = ps->headerFlag[h - 1];
        ps->frameClass[h] = ps->frameClass[h - 1];
        ps->envelopes[h] = ps->envelopes[h - 1];
        std::copy(ps->borders[h - 1], ps->borders[h - 1] + PS_MAX_ENVELOPES + 1, ps->borders[h]);
        for (int32_t e = 0; e < PS_MAX_ENVELOPES; ++e) {
            for (float(&band)[PS_MAX_HISTORY] : ps->icc[e]) band[h] = band[h - 1];
            for (float(&band)[PS_MAX_HISTORY] : ps->iid[e]) band[h] = band[h - 1];
        }
    }
    ps->headerFlag[0] = 0;
    ps->frameClass[0] = 0;
    // One envelope spans the whole frame, slots 0 to slots - 1; the second border is exclusive.
    ps->envelopes[0] = 1;
    ps->borders[0][0] = 0;
    ps->borders[0][1] = ps->slots;
}

// Intensity difference and coherence of the one envelope over its slots.
void measure(psEncoder* ps, float* const* leftIm, float* const* leftRe, float* const* rightIm,
             float* const* rightRe) {
    float pl[PS_QMF_BANDS] = {};
    float pr[PS_QMF_BANDS] = {};
    float cross[PS_QMF_BANDS] = {};
    for (int32_t l = ps->borders[0][0]; l < ps->borders[0][1]; ++l) {
        for (int32_t k = 0; k < PS_QMF_BANDS; ++k) {
            const float lr = leftRe[l][k], li = leftIm[l][k], rr = rightRe[l][k], ri = rightIm[l][k];
            pl[k] += lr * lr + li * li;
            pr[k] += rr * rr + ri * ri;
            // Real part of L times the conjugate of R: positive for channels in phase, negative
            // for channels in opposite phase.
            cross[k] += lr * rr + li * ri;
        }
    }
    if (ps->iidOn) {
        for (int32_t b = 0; b < PS_IID_BANDS; ++b) {
            float sl = 0.0f, sr = 0.0f;
            for (int32_t k = psIidBorders[b]; k < psIidBorders[b + 1]; ++k) {
                sl += pl[k];
                sr += pr[k];
            }
            // Base-2 logarithm of the amplitude ratio: four times the power on the left gives
            // about 1, a quarter about -1. Two silent channels give a ratio of 1 and so nearly 0,
            // and the added 0.0001 stops the result near -13.3 when the left is far weaker.
            ps->iid[0][b][0] = std::log(std::sqrt((sl + IID_FLOOR) / (sr + IID_FLOOR)) + 0.0001f) * LOG2_E;
        }
    }
    // The ICC below reads the IID values just stored, so the IID has to be measured first.
    if (!ps->iccOn) return;
    for (int32_t c = 0; c < PS_ICC_BANDS; ++c) {
        float p1 = 0.0f, p2 = 0.0f, x = 0.0f, w = 0.0f;
        for (int32_t k = psIccBorders[c]; k < psIccBorders[c + 1]; ++k) {
            p1 += pl[k];
            p2 += pr[k];
            x += cross[k];
            const int32_t b = iidBandOf.band[k];
            // Each QMF band adds its share of its IID band's value, so an IID band lying wholly
            // inside this ICC band counts once, whatever its width.
            w += ps->iid[0][b][0] / static_cast<float>(psIidBorders[b + 1] - psIidBorders[b]);
        }
        // One minus the normalised correlation: near 0 for identical channels, 1 for uncorrelated
        // ones or silence, up to 2 for opposite phase.
        float v = 1.0f - x / (std::sqrt(p1 * p2) + POWER_FLOOR);
        // A large level difference shrinks the value. With a correlation of 0.9 and w = 0, 0.1 /
        // 0.5 = 0.2, which the ceiling cuts to 0.15 in band 0 but leaves in band 1. Without IID
        // the same 0.1 becomes 0.4.
        v = ps->iidOn ? v / (std::fabs(w) + 0.5f) : v * 4.0f;
        ps->icc[0][c][0] = std::min(v, iccCeiling[c]);
    }
}

// The mean power of the two channels in the left one: gain (L + R), the gain at most 2.
void downmixValue(float* lRe, float* lIm, float rRe, float rIm) {
    const float q = (*lRe * *lRe + *lIm * *lIm + rRe * rRe + rIm * rIm) * 0.5f + POWER_FLOOR;
    // Equals half the power of L + R plus the floor, so the gain below brings the sum to the power
    // q.
    const float s = *lRe * rRe + *lIm * rIm + q;
    // For L = R = 1, q = 1 and s = 2 give a gain of 0.5 and an output of 1. When the channels
    // cancel, s can round to zero or below; q is positive, so the comparison then picks 2 and the
    // division is skipped.
    const float gain = q > 8.0f * s ? 2.0f : std::sqrt(q * 0.5f / s);
    *lRe = gain * (*lRe + rRe);
    *lIm = gain * (*lIm + rIm);
}

}  // namespace

const errorDescriptor* psOpen(psEncoderOwner* out, int32_t sampleRate, int32_t bands, int32_t slots,
                              int32_t extraHistory, int32_t iccOn, int32_t iidOn) {
    out->reset();
    if (sampleRate != 32000 && sampleRate != 44100 && sampleRate != 48000) return &genericError;
    // More than 17 slots are needed so that rows 0..16 and rows n..n+16 never overlap when
    // psAnalyse restores the first and saves the second.
    if (bands != PS_QMF_BANDS || slots <= PS_STORE_SLOTS) return &genericError;
    if (extraHistory < 0 || extraHistory + 2 > PS_MAX_HISTORY) return &genericError;
    // Held locally until everything is built: an early return frees it all and leaves *out null.
    psEncoderOwner ps = zeroedRecord<psEncoder>();
    if (!ps) return &genericError;
    ps->bands = bands;
    ps->slots = slots;
    ps->iidOn = iidOn;
    ps->iccOn = iccOn;
    ps->codingDelay = extraHistory + 1;
    ps->payload = bitBufCreate(PS_PAYLOAD_CAPACITY);
    ps->slotStore = zeroedArray<float>(PS_STORE_ARRAYS * PS_STORE_SLOTS * bands);
    ps->hybridBlock = zeroedArray<float>(4 * slots * PS_HYBRID_BANDS);
    ps->hybridLeftRe = zeroedArray<float*>(slots);
    ps->hybridLeftIm = zeroedArray<float*>(slots);
    ps->hybridRightRe = zeroedArray<float*>(slots);
    ps->hybridRightIm = zeroedArray<float*>(slots);
    if (!ps->payload || !ps->slotStore || !ps->hybridBlock || !ps->hybridLeftRe || !ps->hybridLeftIm ||
        !ps->hybridRightRe || !ps->hybridRightIm)
        return &genericError;
    float** rows[] = {ps->hybridLeftRe.get(), ps->hybridLeftIm.get(), ps->hybridRightRe.get(),
                      ps->hybridRightIm.get()};
    float* next = ps->hybridBlock.get();
    // Cuts the single block into 4 * slots rows of 16 floats, one array after another.
    for (float** array : rows) {
        for (int32_t j = 0; j < slots; ++j, next += PS_HYBRID_BANDS) array[j] = next;
    }
    if (const errorDescriptor* e = psHybridOpen(&ps->hybridLeft, slots, PS_HYBRID_QMF_BANDS, psHybridSplit)) return e;
    if (const errorDescriptor* e = psHybridOpen(&ps->hybridRight, slots, PS_HYBRID_QMF_BANDS, psHybridSplit)) return e;
    *out = std::move(ps);
    return nullptr;
}

void psAnalyse(psEncoder* ps, float* const* leftIm, float* const* leftRe, float* const* rightIm,
               float* const* rightRe, int32_t makeDownmix) {
    // Real before imaginary, as in psStoreArray, whereas the parameters come imaginary first.
    float* const* arrays[PS_STORE_ARRAYS] = {leftRe, leftIm, rightRe, rightIm};
    const std::size_t bandCount = static_cast<std::size_t>(ps->bands);
    // The slots kept from the previous frame stand in for slots 0..16, which the previous
    // frame's downmix has already overwritten.
    if (makeDownmix) {
        // A swap, not a copy: the rows' present contents wait in the store while measure reads the
        // kept slots, and are put back afterwards. On the first frame the store is still zero, so
        // these slots measure as silence.
        for (int32_t a = 0; a < PS_STORE_ARRAYS; ++a) {
            for (int32_t l = 0; l < PS_STORE_SLOTS; ++l)
                std::swap_ranges(arrays[a][l], arrays[a][l] + bandCount, storeRow(ps, a, l));
        }
    }
    ageHistory(ps);
    measure(ps, leftIm, leftRe, rightIm, rightRe);
    // Without a downmix the store and the hybrid filters' histories stay untouched.
    if (!makeDownmix) return;

    const int32_t n = ps->slots;
    for (int32_t a = 0; a < PS_STORE_ARRAYS; ++a) {
        for (int32_t l = 0; l < PS_STORE_SLOTS; ++l) {
            float* kept = storeRow(ps, a, l);
            std::copy(kept, kept + bandCount, arrays[a][l]);
            // Saved before the downmix below overwrites left slots 17..16+n, which include these
            // rows, so the next frame can measure undownmixed input.
            std::copy(arrays[a][n + l], arrays[a][n + l] + bandCount, kept);
        }
    }
    // The filter reads six slots ahead of its output to centre its taps, hence input up to slot n
    // + 22. Both analyses must precede the downmix, which changes the left rows.
    psHybridAnalyse(leftRe + PS_STORE_SLOTS, leftIm + PS_STORE_SLOTS, ps->hybridLeftRe.get(), ps->hybridLeftIm.get(),
                    ps->hybridLeft.get());
    psHybridAnalyse(rightRe + PS_STORE_SLOTS, rightIm + PS_STORE_SLOTS, ps->hybridRightRe.get(),
                    ps->hybridRightIm.get(), ps->hybridRight.get());
    float* const* hybridLeftRe = ps->hybridLeftRe.get();
    float* const* hybridLeftIm = ps->hybridLeftIm.get();
    float* const* hybridRightRe = ps->hybridRightRe.get();
    float* const* hybridRightIm = ps->hybridRightIm.get();
    for (int32_t j = 0; j < n; ++j) {
        for (int32_t b = 0; b < PS_HYBRID_BANDS; ++b)
            downmixValue(&hybridLeftRe[j][b], &hybridLeftIm[j][b], hybridRightRe[j][b], hybridRightIm[j][b]);
        // Hybrid row j is centred on QMF slot 17 + j, so both parts of the spectrum are mixed at
        // the same time position.
        const int32_t l = PS_STORE_SLOTS + j;
        for (int32_t k = PS_HYBRID_QMF_BANDS; k < PS_QMF_BANDS; ++k)
            downmixValue(&leftRe[l][k], &leftIm[l][k], rightRe[l][k], rightIm[l][k]);
    }
    // Sums the mixed sub-bands back into QMF bands 0..2 of the left rows, which the loop above
    // left alone.
    psHybridSynthesise(hybridLeftRe, hybridLeftIm, leftRe + PS_STORE_SLOTS, leftIm + PS_STORE_SLOTS,
                       ps->hybridLeft.get());
}
