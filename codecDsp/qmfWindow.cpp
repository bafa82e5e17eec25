// The QMF windowing of both codecs: positions of the window, fold and overlap-add.
#include "codecDsp/qmfWindow.h"

#include "codecTables/sbrConstantData.h"

namespace {

// Lays the 640-tap window out by sample position, then applies it one slot at a time: the fold
// weights a slot and sums its rows of 2M into 2M values, and the overlap-add spreads 2M values
// back over such rows. The window must first be laid out for the same band count and in the
// matching direction. No state is kept between calls.
constexpr int32_t windowTaps = 640;

// The stride-1 fold with the band count fixed, so that the loops over a row run on
// constant bounds.
template <int32_t M>
void foldContiguous(const float* samples, const float* window, int32_t taps, float* u) {
    constexpr int32_t twoM = 2 * M;
    float sum[static_cast<unsigned>(twoM)];
    for (int32_t j = 0; j < twoM; ++j) sum[j] = samples[j] * window[j];
    for (int32_t k = 1; k < taps; ++k) {
        const float* x = samples + twoM * k;
        const float* w = window + twoM * k;
        for (int32_t j = 0; j < twoM; ++j) sum[j] += x[j] * w[j];
    }
    for (int32_t j = 0; j < twoM; ++j) u[twoM - 1 - j] = sum[j];
}

}  // namespace

void qmfWindowByPosition(float* window, int32_t bands, bool analysis) {
    const int32_t d = 64 / bands;
    const int32_t length = windowTaps / d;
    for (int32_t p = 0; p < length; ++p) {
        // Takes every d-th coefficient, so bands must divide 64. For 32 bands, d = 2 and length =
        // 320: analysis runs from entry 638 down to 0, synthesis from 0 up to 638.
        window[p] = analysis ? sbrQmfWindowC[windowTaps - d * (p + 1)] : sbrQmfWindowC[d * p];
    }
}

void qmfFold(const float* samples, int32_t stride, const float* window, int32_t bands, int32_t taps, float* u) {
    if (stride == 1 && bands == 64) return foldContiguous<64>(samples, window, taps, u);
    if (stride == 1 && bands == 32) return foldContiguous<32>(samples, window, taps, u);
    const int32_t twoM = 2 * bands;
    for (int32_t j = 0; j < twoM; ++j) {
        // Row 0 is taken before the loop, so taps must be at least 1.
        float sum = samples[stride * j] * window[j];
        for (int32_t k = 1; k < taps; ++k) sum += samples[stride * (j + twoM * k)] * window[j + twoM * k];
        u[twoM - 1 - j] = sum;
    }
}

void qmfOverlapAdd(const float* v, const float* window, int32_t bands, int32_t taps, float* samples, int32_t stride) {
    const int32_t twoM = 2 * bands;
    for (int32_t k = 0; k < taps; ++k) {
        float* out = samples + stride * twoM * k;
        const float* w = window + twoM * k;
        // Adds to what earlier slots left, so positions reached for the first time must already
        // hold zero.
        for (int32_t j = 0; j < twoM; ++j) out[stride * j] += v[j] * w[j];
    }
}
