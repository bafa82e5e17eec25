// Forward complex DFT: radix-2 for the powers of two up to 64, and the prime-factor
// mapping 16 x 15 and 32 x 15 for 240 and 480 points.
#include "encoder/qmfFft.h"

#include <array>
#include <cmath>
#include <complex>
#include <utility>

namespace {

using cfloat = std::complex<float>;

// This is also the length of the twiddle table, so a radix-2 length must divide it for the stride
// in radix2 to be exact.
constexpr int32_t LARGEST_POWER = 64;
constexpr int32_t PRIME_FACTOR = 15;

// exp(-2 pi i j / 64) and exp(-2 pi i j / 15), computed once in double precision.
struct rootTables {
    std::array<cfloat, LARGEST_POWER> power;
    std::array<cfloat, PRIME_FACTOR> fifteen;
    rootTables() {
        for (int32_t j = 0; j < LARGEST_POWER; ++j) {
            const double angle = -2.0 * M_PI * j / LARGEST_POWER;
            power[static_cast<std::size_t>(j)] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
        }
        for (int32_t j = 0; j < PRIME_FACTOR; ++j) {
            const double angle = -2.0 * M_PI * j / PRIME_FACTOR;
            fifteen[static_cast<std::size_t>(j)] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
        }
    }
};
// The tables are filled during static initialisation, so a transform must not be called before
// that has run.
const rootTables roots;

// Good-Thomas index maps of N = n1 x 15: input n = (15 a + n1 b) mod N, output by the
// Chinese remainder theorem.
template <int32_t N1>
struct primeFactorMap {
    // N1 must share no factor with 15. Both index maps and the two inverse searches in the
    // constructor depend on it.
    static constexpr int32_t N = N1 * PRIME_FACTOR;
    std::array<int16_t, static_cast<std::size_t>(N)> input;   // [b * N1 + a]
    std::array<int16_t, static_cast<std::size_t>(N)> output;  // [k1 * 15 + k2]
    primeFactorMap() {
        // For N1 = 16 and for N1 = 32 the search stops at 15, since 15 * 15 = 225 leaves 1 modulo
        // either. It ends only because an inverse exists.
        int32_t inverse15 = 1;  // 15^-1 mod N1
        while ((PRIME_FACTOR * inverse15) % N1 != 1) ++inverse15;
        // This gives 1 for N1 = 16 and 8 for N1 = 32, as 32 * 8 = 256 = 17 * 15 + 1.
        int32_t inverseN1 = 1;  // N1^-1 mod 15
        while ((N1 * inverseN1) % PRIME_FACTOR != 1) ++inverseN1;
        // With this input order and the output order below, the cross terms of n * k are multiples
        // of N, so no twiddle factors are needed between the two stages. For N1 = 16, b = 1, a = 2
        // the entry at 18 is 30 + 16 = 46.
        for (int32_t b = 0; b < PRIME_FACTOR; ++b)
            for (int32_t a = 0; a < N1; ++a)
                input[static_cast<std::size_t>(b * N1 + a)] = static_cast<int16_t>((PRIME_FACTOR * a + N1 * b) % N);
        // The output index is the one k below N with k mod N1 = k1 and k mod 15 = k2. For N1 = 16,
        // k1 = 1, k2 = 2 it is (225 + 32) mod 240 = 17.
        for (int32_t k1 = 0; k1 < N1; ++k1)
            for (int32_t k2 = 0; k2 < PRIME_FACTOR; ++k2)
                output[static_cast<std::size_t>(k1 * PRIME_FACTOR + k2)] = static_cast<int16_t>(
                    (PRIME_FACTOR * inverse15 * k1 + N1 * inverseN1 * k2) % N);
    }
};
const primeFactorMap<16> map240;
const primeFactorMap<32> map480;

// Decimation in time, in place. n must be a power of two no larger than 64.
void radix2(cfloat* x, int32_t n) {
    // Here j tracks i with its bits reversed by adding one from the top bit downwards. For n = 8
    // it runs 4, 2, 6, 1, 5, 3, 7.
    for (int32_t i = 1, j = 0; i < n; ++i) {
        int32_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j |= bit;
        // The test swaps each pair once; without it the second visit would undo the first.
        if (i < j) std::swap(x[i], x[j]);
    }
    for (int32_t len = 2; len <= n; len <<= 1) {
        // The stride picks the roots of the current length out of the 64-point table: for len = 8
        // it is 8, and k = 3 reads entry 24, which is exp(-2 pi i 3 / 8).
        const int32_t step = LARGEST_POWER / len;
        for (int32_t start = 0; start < n; start += len) {
            for (int32_t k = 0; k < len / 2; ++k) {
                const cfloat t = x[start + k + len / 2] * roots.power[static_cast<std::size_t>(k * step)];
                // The difference is written first because it needs the old x[start + k], which the
                // next statement changes.
                x[start + k + len / 2] = x[start + k] - t;
                x[start + k] += t;
            }
        }
    }
}

// A direct sum of 15 products per output. Each output reads the whole input, so in and out must
// not overlap.
void dft15(const cfloat* in, cfloat* out) {
    for (int32_t k = 0; k < PRIME_FACTOR; ++k) {
        cfloat sum = 0.0f;
        // The roots repeat every 15 steps, so the exponent is reduced: n = 7, k = 8 gives 56 mod
        // 15 = 11.
        for (int32_t n = 0; n < PRIME_FACTOR; ++n) sum += in[n] * roots.fifteen[static_cast<std::size_t>((n * k) % PRIME_FACTOR)];
        out[k] = sum;
    }
}

template <int32_t N1>
void primeFactor(cfloat* x, const primeFactorMap<N1>& map) {
    constexpr int32_t N = N1 * PRIME_FACTOR;
    // The first stage gathers the whole input here before the second writes to x. That lets the
    // transform work in place although its input and output orders differ.
    std::array<cfloat, static_cast<std::size_t>(N)> columns;  // [a-transform k1][b]
    for (int32_t b = 0; b < PRIME_FACTOR; ++b) {
        std::array<cfloat, static_cast<std::size_t>(N1)> row;
        for (int32_t a = 0; a < N1; ++a) row[static_cast<std::size_t>(a)] = x[map.input[static_cast<std::size_t>(b * N1 + a)]];
        radix2(row.data(), N1);
        // Stored transposed, so that the 15 values sharing one k1 lie side by side for dft15.
        for (int32_t k1 = 0; k1 < N1; ++k1) columns[static_cast<std::size_t>(k1 * PRIME_FACTOR + b)] = row[static_cast<std::size_t>(k1)];
    }
    for (int32_t k1 = 0; k1 < N1; ++k1) {
        std::array<cfloat, PRIME_FACTOR> out;
        dft15(columns.data() + k1 * PRIME_FACTOR, out.data());
        for (int32_t k2 = 0; k2 < PRIME_FACTOR; ++k2)
            x[map.output[static_cast<std::size_t>(k1 * PRIME_FACTOR + k2)]] = out[static_cast<std::size_t>(k2)];
    }
}

}  // namespace

void fftComplex(float* data, int32_t size) {
    // std::complex<float> is laid out as two floats, real part first.
    cfloat* x = reinterpret_cast<cfloat*>(data);
    switch (size) {
        case 2:
        case 4:
        case 8:
        case 16:
        case 32:
        case 64: radix2(x, size); break;
        case 240: primeFactor(x, map240); break;
        case 480: primeFactor(x, map480); break;
        default: break;
    }
}
