// Inverse MDCT kernels: pre-twiddle, DCT-II by even/odd splits, post-addition and unfolding.
#include "decoder/filterbank/imdct.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

constexpr int32_t LONG_M = 1024;
constexpr int32_t SHORT_M = 128;

struct imdctTables {
    float twiddleLong[LONG_M];
    float twiddleShort[SHORT_M];
    float splitLong[512 + 256 + 128];
    float splitShort[64 + 32 + 16 + 8 + 4 + 2 + 1 + 1];

    imdctTables() {
        const double pi = std::acos(-1.0);
        for (int32_t n = 0; n < LONG_M; ++n) twiddleLong[n] = static_cast<float>(1.0 / (2.0 * std::cos(pi * (2 * n + 1) / (4.0 * LONG_M))));
        for (int32_t n = 0; n < SHORT_M; ++n) twiddleShort[n] = static_cast<float>(1.0 / (2.0 * std::cos(pi * (2 * n + 1) / (4.0 * SHORT_M))));
        fill(splitLong, 1024, 256, pi);
        const int32_t used = fill(splitShort, 128, 2, pi);
        splitShort[used] = 0.0f;
    }

    // Levels from size down to last, each S/2 factors after the previous.
    static int32_t fill(float* out, int32_t size, int32_t last, double pi) {
        int32_t at = 0;
        for (int32_t s = size; s >= last; s /= 2)
            for (int32_t n = 0; n < s / 2; ++n) out[at++] = static_cast<float>(1.0 / (2.0 * std::cos(pi * (2 * n + 1) / (2.0 * s))));
        return at;
    }
};

const imdctTables& tables() {
    static const imdctTables built;
    return built;
}

// One even/odd split of size S with its factors, the halves transformed by Half, the merge.
template <int32_t S, typename Half>
void splitLevel(float* t, const float* factors, Half half) {
    constexpr int32_t H = S / 2;
    float ab[static_cast<std::size_t>(S)];
    for (int32_t n = 0; n < H; ++n) {
        const float x = t[n];
        const float y = t[S - 1 - n];
        ab[n] = x + y;
        ab[H + n] = (x - y) * factors[n];
    }
    half(ab, factors + H);
    half(ab + H, factors + H);
    for (int32_t k = 0; k < H - 1; ++k) {
        t[2 * k] = ab[k];
        t[2 * k + 1] = ab[H + k] + ab[H + k + 1];
    }
    t[S - 2] = ab[H - 1];
    t[S - 1] = ab[S - 1];
}

template <int32_t S>
void dctIIFrom(float* t, const float* factors) {
    if constexpr (S == 1) {
        (void)t;
        (void)factors;
    } else {
        splitLevel<S>(t, factors, dctIIFrom<S / 2>);
    }
}

// Scales by (2/N) w_M, transforms, adds neighbours into the DCT-IV and unfolds into 2M samples.
template <int32_t M>
void inverseMdct(float* buffer, const float* twiddle, void (*dct)(float*, const float*), const float* factors) {
    constexpr float scale = 1.0f / static_cast<float>(M);  // 2/N with N = 2M
    float t[static_cast<std::size_t>(M)];
    for (int32_t n = 0; n < M; ++n) t[n] = buffer[n] * scale * twiddle[n];
    dct(t, factors);
    for (int32_t k = 0; k < M - 1; ++k) t[k] += t[k + 1];
    constexpr int32_t Q = M / 2;
    for (int32_t n = 0; n < Q; ++n) {
        buffer[n] = t[Q + n];
        buffer[M - 1 - n] = -t[Q + n];
        buffer[M + Q - 1 - n] = -t[n];
        buffer[M + Q + n] = -t[n];
    }
}

}  // namespace

const float* dctFactorsLong() { return tables().splitLong; }
const float* dctFactorsShort() { return tables().splitShort; }

void dctII16(float* data, const float* factors) { dctIIFrom<16>(data, factors); }

void dctII128(float* data, const float* factors) {
    splitLevel<128>(data, factors, [](float* t64, const float* f64) {
        splitLevel<64>(t64, f64, [](float* t32, const float* f32) {
            splitLevel<32>(t32, f32, [](float* t16, const float* f16) { dctII16(t16, f16); });
        });
    });
}

void dctII1024(float* data, const float* factors) {
    const float* shortFactors = dctFactorsShort();
    splitLevel<1024>(data, factors, [shortFactors](float* t512, const float* f512) {
        splitLevel<512>(t512, f512, [shortFactors](float* t256, const float* f256) {
            splitLevel<256>(t256, f256, [shortFactors](float* t128, const float*) { dctII128(t128, shortFactors); });
        });
    });
}

void imdctLong(float* buffer) { inverseMdct<LONG_M>(buffer, tables().twiddleLong, dctII1024, dctFactorsLong()); }

void imdctShort(float* buffer) { inverseMdct<SHORT_M>(buffer, tables().twiddleShort, dctII128, dctFactorsShort()); }
