// The power-of-two complex FFT: decimation in time, radix 2, from swaps and factors that
// are computed once for every size.
#include "codecDsp/complexFft.h"

#include <cmath>
#include <cstring>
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

namespace {

// x (c - i s), the factor e^(-i angle) given by its cosine and sine.
struct turned {
    float re, im;
};
inline turned turn(const float* x, float c, float s) { return {x[0] * c + x[1] * s, x[1] * c - x[0] * s}; }

// One radix-2 butterfly of half length h on the pair (top, top + 2h floats), the bottom
// already turned.
inline void butterfly(float* top, float* bottom, turned b) {
    bottom[0] = top[0] - b.re;
    bottom[1] = top[1] - b.im;
    top[0] += b.re;
    top[1] += b.im;
}

// Two complex values side by side, (re, im, re, im): the butterflies of neighbouring r
// in one go, each lane doing the scalar code's operations in the same order.
typedef float pairOfComplex __attribute__((vector_size(16)));

inline pairOfComplex loadPair(const float* at) {
    pairOfComplex v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

inline void storePair(float* at, pairOfComplex v) { std::memcpy(at, &v, sizeof v); }

// x (c - i s) for both values, the factors given as (c, s, c', s'): (re c + im s,
// im c - re s), the subtraction as the addition of the negated product.
inline pairOfComplex turnPair(pairOfComplex x, pairOfComplex factors) {
    const pairOfComplex c = __builtin_shufflevector(factors, factors, 0, 0, 2, 2);
    const pairOfComplex s = __builtin_shufflevector(factors, factors, 1, 1, 3, 3) * pairOfComplex{1, -1, 1, -1};
    return x * c + __builtin_shufflevector(x, x, 1, 0, 3, 2) * s;
}

inline void butterflyPair(float* top, float* bottom, pairOfComplex b) {
    const pairOfComplex t = loadPair(top);
    storePair(bottom, t - b);
    storePair(top, t + b);
}

// The quartet at r, r + h, r + 2h, r + 3h from x0 on, through both stages.
inline void quartet(float* x0, int32_t h, float c1, float s1, float c2, float s2, float c3, float s3) {
    float* x1 = x0 + 2 * h;
    float* x2 = x1 + 2 * h;
    float* x3 = x2 + 2 * h;
    butterfly(x0, x1, turn(x1, c1, s1));
    butterfly(x2, x3, turn(x3, c1, s1));
    butterfly(x0, x2, turn(x2, c2, s2));
    butterfly(x1, x3, turn(x3, c3, s3));
}

// The radix-2 stages of half lengths h and 2h (h a power of 4) in one pass: each quartet
// at r, r + h, r + 2h, r + 3h takes the same two butterflies of each stage, in the same
// order, that the stages one after the other would give it, while it is in registers.
// r = 0 turns by 1 in the first stage and is done without the product, which would not
// keep the sign of a zero; from r = 2 on the quartets go in pairs.
void twoStages(float* data, int32_t size, int32_t h, const float* inner, const float* outer) {
    for (int32_t base = 0; base < size; base += 4 * h) {
        float* x0 = data + 2 * base;
        float* x1 = x0 + 2 * h;
        float* x2 = x1 + 2 * h;
        float* x3 = x2 + 2 * h;
        butterfly(x0, x1, {x1[0], x1[1]});
        butterfly(x2, x3, {x3[0], x3[1]});
        butterfly(x0, x2, {x2[0], x2[1]});
        butterfly(x1, x3, turn(x3, outer[2 * h], outer[2 * h + 1]));
        quartet(x0 + 2, h, inner[2], inner[3], outer[2], outer[3], outer[2 * h + 2], outer[2 * h + 3]);
        for (int32_t r = 2; r < h; r += 2) {
            const pairOfComplex f1 = loadPair(inner + 2 * r);
            const pairOfComplex f2 = loadPair(outer + 2 * r);
            const pairOfComplex f3 = loadPair(outer + 2 * (r + h));
            float* y0 = x0 + 2 * r;
            float* y1 = x1 + 2 * r;
            float* y2 = x2 + 2 * r;
            float* y3 = x3 + 2 * r;
            butterflyPair(y0, y1, turnPair(loadPair(y1), f1));
            butterflyPair(y2, y3, turnPair(loadPair(y3), f1));
            butterflyPair(y0, y2, turnPair(loadPair(y2), f2));
            butterflyPair(y1, y3, turnPair(loadPair(y3), f3));
        }
    }
}

// One radix-2 stage of half length h (1 or even), r = 0 without the product, the others
// in pairs from r = 2 on.
void oneStage(float* data, int32_t size, int32_t h, const float* factor) {
    for (int32_t base = 0; base < size; base += 2 * h) {
        float* top = data + 2 * base;
        float* bottom = top + 2 * h;
        butterfly(top, bottom, {bottom[0], bottom[1]});
        if (h == 1) continue;
        butterfly(top + 2, bottom + 2, turn(bottom + 2, factor[2], factor[3]));
        for (int32_t r = 2; r < h; r += 2) {
            butterflyPair(top + 2 * r, bottom + 2 * r, turnPair(loadPair(bottom + 2 * r), loadPair(factor + 2 * r)));
        }
    }
}

}  // namespace

void fftPlan::forward(float* data) const {
    for (int32_t p = 0; p < swapCount; ++p) {
        const int32_t i = swaps[2 * p];
        const int32_t j = swaps[2 * p + 1];
        std::swap(data[i], data[j]);
        std::swap(data[i + 1], data[j + 1]);
    }
    // The first two stages in one pass: their factors are 1 and -j, which only move and
    // negate values.
    int32_t half = 1;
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
        half = 4;
    }
    for (; 4 * half <= size; half *= 4) twoStages(data, size, half, factors + 2 * (half - 1), factors + 2 * (2 * half - 1));
    if (half < size) oneStage(data, size, half, factors + 2 * (half - 1));
}

const fftPlan& fftPlanOf(int32_t log2Size) { return tables().plans[log2Size - 1]; }
