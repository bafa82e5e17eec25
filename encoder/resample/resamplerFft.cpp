// A 1024-point real FFT folded into a 512-point complex one: the even samples as real
// parts, the odd ones as imaginary parts, split into the real transform by one twiddle
// pass.
#include "encoder/resample/resamplerFft.h"

#include "codecDsp/complexFft.h"

namespace {

constexpr int32_t half = resamplerFftSize / 2;
constexpr int32_t log2Half = 9;

// e^(-j 2 pi k / 1024) for k = 0 .. 256, from the quarter-turn sine table of 2048 steps.
void twiddle(int32_t k, float* c, float* s) {
    const float* sine = fftTurnSine();
    *c = sine[fftTurnQuarter - 2 * k];
    *s = sine[2 * k];
}

void conjugate(float* data) {
    for (int32_t k = 0; k < half; ++k) data[2 * k + 1] = -data[2 * k + 1];
}

}  // namespace

void realFftForward(float* data) {
    fftPlanOf(log2Half).forward(data);
    const float re0 = data[0];
    const float im0 = data[1];
    data[0] = re0 + im0;
    data[1] = re0 - im0;
    for (int32_t k = 1; k <= half / 2; ++k) {
        float* lo = data + 2 * k;
        float* hi = data + 2 * (half - k);
        // E = (Z(k) + conj Z(M-k)) / 2, O = (Z(k) - conj Z(M-k)) / 2j
        const float eRe = 0.5f * (lo[0] + hi[0]);
        const float eIm = 0.5f * (lo[1] - hi[1]);
        const float oRe = 0.5f * (lo[1] + hi[1]);
        const float oIm = -0.5f * (lo[0] - hi[0]);
        float c = 0.0f;
        float s = 0.0f;
        twiddle(k, &c, &s);
        // t = W^k O with W^k = c - j s
        const float tRe = oRe * c + oIm * s;
        const float tIm = oIm * c - oRe * s;
        // X(k) = E + t, X(M-k) = conj(E - t)
        lo[0] = eRe + tRe;
        lo[1] = eIm + tIm;
        hi[0] = eRe - tRe;
        hi[1] = tIm - eIm;
    }
}

void realFftInverse(float* data) {
    const float x0 = data[0];
    const float xHalf = data[1];
    data[0] = x0 + xHalf;
    data[1] = x0 - xHalf;
    for (int32_t k = 1; k <= half / 2; ++k) {
        float* lo = data + 2 * k;
        float* hi = data + 2 * (half - k);
        // 2E = X(k) + conj X(M-k), 2 W^k O = X(k) - conj X(M-k)
        const float eRe = lo[0] + hi[0];
        const float eIm = lo[1] - hi[1];
        const float tRe = lo[0] - hi[0];
        const float tIm = lo[1] + hi[1];
        float c = 0.0f;
        float s = 0.0f;
        twiddle(k, &c, &s);
        // O = conj(W^k) t
        const float oRe = tRe * c - tIm * s;
        const float oIm = tIm * c + tRe * s;
        // Z(k) = E + j O, Z(M-k) = conj E + j conj O
        lo[0] = eRe - oIm;
        lo[1] = eIm + oRe;
        hi[0] = eRe + oIm;
        hi[1] = oRe - eIm;
    }
    // The inverse complex transform as the conjugate of the forward one of the conjugate.
    conjugate(data);
    fftPlanOf(log2Half).forward(data);
    conjugate(data);
}

void packedSpectrumMultiply(float* data, const float* kernel) {
    data[0] *= kernel[0];
    data[1] *= kernel[1];
    for (int32_t k = 1; k < half; ++k) {
        const float re = data[2 * k];
        const float im = data[2 * k + 1];
        data[2 * k] = re * kernel[2 * k] - im * kernel[2 * k + 1];
        data[2 * k + 1] = re * kernel[2 * k + 1] + im * kernel[2 * k];
    }
}
