// Hybrid analysis and synthesis of the parametric stereo stage. The 8- and 4-band filters
// are folded: the 13 taps, rotated by half a sub-band, are summed by their residue modulo
// the split, and one inverse DFT of that size yields every sub-band.
#include "encoder/ps/psHybrid.h"

#include "codecDsp/complexFft.h"
#include "encoder/base/sbrStageAlloc.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr int32_t CENTRE_TAP = PS_HYBRID_TAPS / 2;

float prototypeTap(const float* half, int32_t k) { return half[k <= CENTRE_TAP ? k : PS_HYBRID_TAPS - 1 - k]; }

// Unscaled inverse DFT of size interleaved pairs: the forward transform read backwards.
void inverseDft(float* data, int32_t size) {
    fftPlanOf(size == 8 ? 3 : 2).forward(data);
    for (int32_t q = 1; q < size - q; ++q) {
        std::swap(data[2 * q], data[2 * (size - q)]);
        std::swap(data[2 * q + 1], data[2 * (size - q) + 1]);
    }
}

// The taps g(k) exp(i pi (k - 6) / r) of the 8- and 4-band filters and the residue of
// k - 6 modulo r that each is summed into, made once.
struct rotatedTaps {
    float re[PS_HYBRID_TAPS];
    float im[PS_HYBRID_TAPS];
    int32_t residue[PS_HYBRID_TAPS];
    rotatedTaps(const float* half, int32_t r) {
        for (int32_t k = 0; k < PS_HYBRID_TAPS; ++k) {
            const int32_t m = k - CENTRE_TAP;
            const double angle = M_PI * m / r;
            re[k] = static_cast<float>(prototypeTap(half, k) * std::cos(angle));
            im[k] = static_cast<float>(prototypeTap(half, k) * std::sin(angle));
            residue[k] = ((m % r) + r) % r;
        }
    }
};

const rotatedTaps& tapsOf(int32_t r) {
    static const rotatedTaps eight(psHybridProto8, 8);
    static const rotatedTaps four(psHybridProto4, 4);
    return r == 8 ? eight : four;
}

// Sub-bands of one slot of a band split into r = 4 or 8: y_q = sum over k of g(k)
// exp(i 2 pi / r (q + 0.5)(k - 6)) s(k), s(k) = work[newest - k].
void modulatedSplit(const float* re, const float* im, int32_t newest, int32_t r, float* outRe, float* outIm) {
    const rotatedTaps& taps = tapsOf(r);
    float folded[16] = {};
    for (int32_t k = 0; k < PS_HYBRID_TAPS; ++k) {
        const float c = taps.re[k];
        const float s = taps.im[k];
        const float xr = re[newest - k];
        const float xi = im[newest - k];
        const int32_t t = taps.residue[k];
        folded[2 * t] += c * xr - s * xi;
        folded[2 * t + 1] += c * xi + s * xr;
    }
    inverseDft(folded, r);
    for (int32_t q = 0; q < r; ++q) {
        outRe[q] = folded[2 * q];
        outIm[q] = folded[2 * q + 1];
    }
}

// Two sub-bands: y_q = sum over k of g(k) cos(pi q (k - 6)) s(k).
void realSplit(const float* re, const float* im, int32_t newest, float* outRe, float* outIm) {
    outRe[0] = outIm[0] = outRe[1] = outIm[1] = 0.0f;
    for (int32_t k = 0; k < PS_HYBRID_TAPS; ++k) {
        const float g = prototypeTap(psHybridProto2, k);
        const float sign = (k - CENTRE_TAP) % 2 == 0 ? 1.0f : -1.0f;
        outRe[0] += g * re[newest - k];
        outIm[0] += g * im[newest - k];
        outRe[1] += sign * g * re[newest - k];
        outIm[1] += sign * g * im[newest - k];
    }
}

}  // namespace

const errorDescriptor* psHybridOpen(std::unique_ptr<psHybrid>* out, int32_t slots, int32_t qmfBands,
                                    const int32_t* resolutions) {
    out->reset();
    if (slots <= 0 || qmfBands < 1 || qmfBands > PS_HYBRID_QMF_BANDS) return &genericError;
    std::unique_ptr<psHybrid> h = zeroedRecord<psHybrid>();
    if (!h) return &genericError;
    h->qmfBands = qmfBands;
    h->slots = slots;
    h->historyLength = PS_HYBRID_HISTORY;
    for (int32_t i = 0; i < qmfBands; ++i) {
        const int32_t r = resolutions[i];
        if (r != 2 && r != 4 && r != 8 && r != 12) return &genericError;
        h->resolution[i] = r;
    }
    h->workRe = zeroedArray<float>(slots + PS_HYBRID_HISTORY);
    h->workIm = zeroedArray<float>(slots + PS_HYBRID_HISTORY);
    if (!h->workRe || !h->workIm) return &genericError;
    *out = std::move(h);
    return nullptr;
}

const errorDescriptor* psHybridAnalyse(float* const* inRe, float* const* inIm, float* const* outRe,
                                       float* const* outIm, psHybrid* h) {
    const int32_t n = h->slots;
    float* workRe = h->workRe.get();
    float* workIm = h->workIm.get();
    for (int32_t i = 0; i < h->qmfBands; ++i) {
        if (h->resolution[i] == 12) return &genericError;
    }
    int32_t first = 0;
    for (int32_t i = 0; i < h->qmfBands; ++i) {
        const int32_t r = h->resolution[i];
        std::copy(h->historyRe[i], h->historyRe[i] + PS_HYBRID_HISTORY, workRe);
        std::copy(h->historyIm[i], h->historyIm[i] + PS_HYBRID_HISTORY, workIm);
        for (int32_t j = 0; j < n; ++j) {
            workRe[PS_HYBRID_HISTORY + j] = inRe[CENTRE_TAP + j][i];
            workIm[PS_HYBRID_HISTORY + j] = inIm[CENTRE_TAP + j][i];
        }
        std::copy(workRe + n, workRe + n + PS_HYBRID_HISTORY, h->historyRe[i]);
        std::copy(workIm + n, workIm + n + PS_HYBRID_HISTORY, h->historyIm[i]);
        if (outRe && outIm) {
            for (int32_t j = 0; j < n; ++j) {
                const int32_t newest = j + PS_HYBRID_HISTORY;
                if (r == 2) {
                    realSplit(workRe, workIm, newest, outRe[j] + first, outIm[j] + first);
                } else {
                    modulatedSplit(workRe, workIm, newest, r, outRe[j] + first, outIm[j] + first);
                }
            }
        }
        first += r;
    }
    return nullptr;
}

void psHybridSynthesise(float* const* inRe, float* const* inIm, float* const* outRe, float* const* outIm,
                        const psHybrid* h) {
    for (int32_t j = 0; j < h->slots; ++j) {
        int32_t first = 0;
        for (int32_t i = 0; i < h->qmfBands; ++i) {
            float re = 0.0f;
            float im = 0.0f;
            for (int32_t q = 0; q < h->resolution[i]; ++q) {
                re += inRe[j][first + q];
                im += inIm[j][first + q];
            }
            outRe[j][i] = re;
            outIm[j][i] = im;
            first += h->resolution[i];
        }
    }
}
