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

// The first value of b, the second of a: r = 0 keeps its untouched value where r = 1 is
// turned, as a product by 1 would not keep the sign of a zero.
inline pairOfComplex firstUntouched(pairOfComplex a, pairOfComplex b) {
    return __builtin_shufflevector(a, b, 4, 5, 2, 3);
}

// The radix-2 stages of half lengths h and 2h (h a power of 4) in one pass: each quartet
// at r, r + h, r + 2h, r + 3h takes the same two butterflies of each stage, in the same
// order, that the stages one after the other would give it, while it is in registers.
// Quartets go in pairs of neighbouring r.
void twoStages(float* data, int32_t size, int32_t h, const float* inner, const float* outer) {
    for (int32_t base = 0; base < size; base += 4 * h) {
        float* x0 = data + 2 * base;
        float* x1 = x0 + 2 * h;
        float* x2 = x1 + 2 * h;
        float* x3 = x2 + 2 * h;
        for (int32_t r = 0; r < h; r += 2) {
            const pairOfComplex f1 = loadPair(inner + 2 * r);
            const pairOfComplex f2 = loadPair(outer + 2 * r);
            const pairOfComplex f3 = loadPair(outer + 2 * (r + h));
            float* y0 = x0 + 2 * r;
            float* y1 = x1 + 2 * r;
            float* y2 = x2 + 2 * r;
            float* y3 = x3 + 2 * r;
            const pairOfComplex v1 = loadPair(y1);
            const pairOfComplex v3 = loadPair(y3);
            if (r == 0) {
                butterflyPair(y0, y1, firstUntouched(turnPair(v1, f1), v1));
                butterflyPair(y2, y3, firstUntouched(turnPair(v3, f1), v3));
                const pairOfComplex v2 = loadPair(y2);
                butterflyPair(y0, y2, firstUntouched(turnPair(v2, f2), v2));
            } else {
                butterflyPair(y0, y1, turnPair(v1, f1));
                butterflyPair(y2, y3, turnPair(v3, f1));
                butterflyPair(y0, y2, turnPair(loadPair(y2), f2));
            }
            butterflyPair(y1, y3, turnPair(loadPair(y3), f3));
        }
    }
}

// One radix-2 stage of half length h (1 or even), in pairs of neighbouring r but for
// h = 1.
void oneStage(float* data, int32_t size, int32_t h, const float* factor) {
    for (int32_t base = 0; base < size; base += 2 * h) {
        float* top = data + 2 * base;
        float* bottom = top + 2 * h;
        if (h == 1) {
            const float re = bottom[0], im = bottom[1];
            bottom[0] = top[0] - re;
            bottom[1] = top[1] - im;
            top[0] += re;
            top[1] += im;
            continue;
        }
        const pairOfComplex v = loadPair(bottom);
        butterflyPair(top, bottom, firstUntouched(turnPair(v, loadPair(factor)), v));
        for (int32_t r = 2; r < h; r += 2) {
            butterflyPair(top + 2 * r, bottom + 2 * r, turnPair(loadPair(bottom + 2 * r), loadPair(factor + 2 * r)));
        }
    }
}

// The first two stages, whose factors are 1 and -j, on the quartets of neighbouring
// values: a = x0 + x1, b = x0 - x1, c = x2 + x3, d = x2 - x3 give a + c, b + d (-j),
// a - c, b - d (-j), with d (-j) = (d.im, -d.re).
void firstTwoStages(float* data, int32_t size) {
    for (int32_t base = 0; base < size; base += 4) {
        float* x = data + 2 * base;
        const pairOfComplex low = loadPair(x);
        const pairOfComplex high = loadPair(x + 4);
        const pairOfComplex evens = __builtin_shufflevector(low, high, 0, 1, 4, 5);
        const pairOfComplex odds = __builtin_shufflevector(low, high, 2, 3, 6, 7);
        const pairOfComplex sums = evens + odds;         // a, c
        const pairOfComplex differences = evens - odds;  // b, d
        const pairOfComplex ab = __builtin_shufflevector(sums, differences, 0, 1, 4, 5);
        const pairOfComplex cd = __builtin_shufflevector(sums, differences, 2, 3, 7, 6) * pairOfComplex{1, 1, 1, -1};
        storePair(x, ab + cd);
        storePair(x + 4, ab - cd);
    }
}

}  // namespace

void fftPlan::forward(float* data) const {
    // The swaps move whole complex values.
    for (int32_t p = 0; p < swapCount; ++p) {
        float* a = data + swaps[2 * p];
        float* b = data + swaps[2 * p + 1];
        uint64_t valueA, valueB;
        std::memcpy(&valueA, a, sizeof valueA);
        std::memcpy(&valueB, b, sizeof valueB);
        std::memcpy(a, &valueB, sizeof valueB);
        std::memcpy(b, &valueA, sizeof valueA);
    }
    int32_t half = 1;
    if (size >= 4) {
        firstTwoStages(data, size);
        half = 4;
    }
    for (; 4 * half <= size; half *= 4) twoStages(data, size, half, factors + 2 * (half - 1), factors + 2 * (2 * half - 1));
    if (half < size) oneStage(data, size, half, factors + 2 * (half - 1));
}

const fftPlan& fftPlanOf(int32_t log2Size) { return tables().plans[log2Size - 1]; }
