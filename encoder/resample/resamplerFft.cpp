// The real FFTs of `size` points folded into complex ones of size / 2: the even samples as
// real parts, the odd ones as imaginary parts, split into the real transform by one
// twiddle pass; and the fold of a spectrum onto every other sample.
#include "encoder/resample/resamplerFft.h"

#include "codecDsp/complexFft.h"

namespace {

int32_t log2Of(int32_t size) {
    int32_t log2 = 0;
    while ((int32_t{1} << log2) < size) ++log2;
    return log2;
}

// e^(-j 2 pi k / size) as (c, s) = (cos, sin), k = 0 .. size / 4, from the shared
// quarter-turn sine table (fftTurnSine, looked up once by the caller).
void twiddle(const float* sine, int32_t k, int32_t size, float* c, float* s) {
    const int32_t idx = k * (4 * fftTurnQuarter / size);
    *c = sine[fftTurnQuarter - idx];
    *s = sine[idx];
}

void conjugate(float* data, int32_t half) {
    for (int32_t k = 0; k < half; ++k) data[2 * k + 1] = -data[2 * k + 1];
}

}  // namespace

void realFftForward(float* data, int32_t size) {
    const float* sine = fftTurnSine();
    const int32_t half = size / 2;
    fftPlanOf(log2Of(half)).forward(data);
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
        twiddle(sine, k, size, &c, &s);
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

void realFftInverse(float* data, int32_t size) {
    const float* sine = fftTurnSine();
    const int32_t half = size / 2;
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
        twiddle(sine, k, size, &c, &s);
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
    conjugate(data, half);
    fftPlanOf(log2Of(half)).forward(data);
    conjugate(data, half);
}

void packedSpectrumMultiply(float* data, const float* kernel) {
    data[0] *= kernel[0];
    data[1] *= kernel[1];
    for (int32_t k = 1; k < resamplerFftSize / 2; ++k) {
        const float re = data[2 * k];
        const float im = data[2 * k + 1];
        data[2 * k] = re * kernel[2 * k] - im * kernel[2 * k + 1];
        data[2 * k + 1] = re * kernel[2 * k + 1] + im * kernel[2 * k];
    }
}

void packedSpectrumFoldHalf(float* data, int32_t parity) {
    // For a real y, Y(k + 512) = conj Y(512 - k). The 512-point spectrum of the even samples
    // is (Y(k) + Y(k + 512)) / 2, that of the odd ones (Y(k) - Y(k + 512)) / 2 turned by
    // e^(+j 2 pi k / 1024); the halves are left out, as the inverse at 512 points scales
    // by half as much as the one at 1024. Bin k of the fold overwrites Y(k) only after
    // reading it, and Y(512 - k) lies beyond every bin written.
    constexpr int32_t fold = resamplerFftSize / 2;
    const float* sine = fftTurnSine();
    const float sign = parity == 0 ? 1.0f : -1.0f;
    const float y0 = data[0];
    const float yHalf = data[1];
    const float re256 = data[fold];
    const float im256 = data[fold + 1];
    data[0] = y0 + sign * yHalf;
    // Bin 256: Y(256) + conj Y(256), or (Y(256) - conj Y(256)) turned by a quarter turn.
    data[1] = parity == 0 ? 2.0f * re256 : -2.0f * im256;
    for (int32_t k = 1; k < fold / 2; ++k) {
        float* lo = data + 2 * k;
        const float* hi = data + 2 * (fold - k);
        const float re = lo[0] + sign * hi[0];
        const float im = lo[1] - sign * hi[1];
        if (parity == 0) {
            lo[0] = re;
            lo[1] = im;
            continue;
        }
        float c = 0.0f;
        float s = 0.0f;
        twiddle(sine, k, resamplerFftSize, &c, &s);
        // (re + j im) (c + j s)
        lo[0] = re * c - im * s;
        lo[1] = re * s + im * c;
    }
}
