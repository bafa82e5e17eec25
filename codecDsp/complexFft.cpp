// The power-of-two complex FFT: decimation in time, radix 2, from swaps and factors that
// are computed once for every size.
#include "codecDsp/complexFft.h"

#include <cmath>
#include <utility>

namespace {

constexpr int32_t largestSize = int32_t{1} << fftLog2SizeLargest;

struct turnTable {
    float sine[fftTurnQuarter + 1];
    turnTable() {
        const double pi = 3.14159265358979323846;
        for (int32_t k = 0; k <= fftTurnQuarter; ++k) {
            sine[k] = static_cast<float>(std::sin(2.0 * pi * k / (4.0 * fftTurnQuarter)));
        }
    }
};

// cos and sin of 2 pi idx / (4 quarter) for idx in 0 .. 2 quarter.
std::pair<float, float> turnAt(const float* sine, int32_t idx) {
    if (idx <= fftTurnQuarter) return {sine[fftTurnQuarter - idx], sine[idx]};
    return {-sine[idx - fftTurnQuarter], sine[2 * fftTurnQuarter - idx]};
}

// Every size's swaps and factors side by side: each size needs fewer than size of each,
// so all of them fit in twice the largest.
struct planTables {
    int32_t swaps[2 * 2 * largestSize];
    float factors[2 * 2 * largestSize];
    fftPlan plans[fftLog2SizeLargest];

    planTables() {
        const float* sine = fftTurnSine();
        int32_t* swapAt = swaps;
        float* factorAt = factors;
        for (int32_t log2Size = 1; log2Size <= fftLog2SizeLargest; ++log2Size) {
            fftPlan& plan = plans[log2Size - 1];
            plan.size = int32_t{1} << log2Size;
            plan.swapCount = 0;
            plan.swaps = swapAt;
            for (int32_t i = 1, j = 0; i < plan.size; ++i) {
                int32_t bit = plan.size >> 1;
                for (; (j & bit) != 0; bit >>= 1) j ^= bit;
                j |= bit;
                if (i < j) {
                    *swapAt++ = 2 * i;
                    *swapAt++ = 2 * j;
                    ++plan.swapCount;
                }
            }
            plan.factors = factorAt;
            for (int32_t half = 1; half < plan.size; half <<= 1) {
                const int32_t step = 2 * fftTurnQuarter / half;
                for (int32_t r = 0; r < half; ++r) {
                    const auto [c, s] = turnAt(sine, r * step);
                    *factorAt++ = c;
                    *factorAt++ = s;
                }
            }
        }
    }
};

const planTables& tables() {
    static const planTables built;
    return built;
}

}  // namespace

const float* fftTurnSine() {
    static const turnTable table;
    return table.sine;
}

void fftPlan::forward(float* data) const {
    for (int32_t p = 0; p < swapCount; ++p) {
        const int32_t i = swaps[2 * p];
        const int32_t j = swaps[2 * p + 1];
        std::swap(data[i], data[j]);
        std::swap(data[i + 1], data[j + 1]);
    }
    // The first two stages in one pass: their factors are 1 and -j, which only move and
    // negate values.
    int32_t firstHalf = 1;
    if (size >= 4) {
        for (int32_t base = 0; base < size; base += 4) {
            float* x = data + 2 * base;
            const float aRe = x[0] + x[2], aIm = x[1] + x[3];
            const float bRe = x[0] - x[2], bIm = x[1] - x[3];
            const float cRe = x[4] + x[6], cIm = x[5] + x[7];
            const float dRe = x[4] - x[6], dIm = x[5] - x[7];
            x[0] = aRe + cRe;
            x[1] = aIm + cIm;
            x[4] = aRe - cRe;
            x[5] = aIm - cIm;
            // d x (-j) = (dIm, -dRe)
            x[2] = bRe + dIm;
            x[3] = bIm - dRe;
            x[6] = bRe - dIm;
            x[7] = bIm + dRe;
        }
        firstHalf = 4;
    }
    for (int32_t half = firstHalf; half < size; half <<= 1) {
        const int32_t stage = 2 * half;
        const float* factor = factors + 2 * (half - 1);
        // The first butterfly of every group turns by nothing.
        for (int32_t base = 0; base < size; base += stage) {
            float* top = data + 2 * base;
            float* bottom = data + 2 * (base + half);
            const float re = bottom[0];
            const float im = bottom[1];
            bottom[0] = top[0] - re;
            bottom[1] = top[1] - im;
            top[0] += re;
            top[1] += im;
        }
        for (int32_t r = 1; r < half; ++r) {
            const float c = factor[2 * r];
            const float s = factor[2 * r + 1];
            for (int32_t base = r; base < size; base += stage) {
                float* top = data + 2 * base;
                float* bottom = data + 2 * (base + half);
                // bottom x e^(-j angle)
                const float re = bottom[0] * c + bottom[1] * s;
                const float im = bottom[1] * c - bottom[0] * s;
                bottom[0] = top[0] - re;
                bottom[1] = top[1] - im;
                top[0] += re;
                top[1] += im;
            }
        }
    }
}

const fftPlan& fftPlanOf(int32_t log2Size) { return tables().plans[log2Size - 1]; }
