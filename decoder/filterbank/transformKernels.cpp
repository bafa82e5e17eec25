// Fixed-size FFT kernels (radix 2 up to 32 points, a 15-point kernel of Winograd modules,
// Good-Thomas prime-factor kernels for 60, 240 and 480) and the DCT-IV / DST-IV on them.
#include "decoder/filterbank/transformKernels.h"

#include <cstddef>
#include <utility>

namespace {

// cos(2 pi k / 32), k = 0..8: every twiddle of the radix-2 kernels up to 32 points.
constexpr float quarterCos32[9] = {1.0f,         0.98078528f, 0.92387953f, 0.83146961f, 0.70710678f,
                                   0.55557023f,  0.38268343f, 0.19509032f, 0.0f};

// Twiddle exp(-2 pi i k / 32) for k < 16.
inline void twiddle32(int32_t k, float& c, float& s) {
    if (k <= 8) {
        c = quarterCos32[k];
        s = quarterCos32[8 - k];
    } else {
        c = -quarterCos32[16 - k];
        s = quarterCos32[k - 8];
    }
}

// Radix-2 decimation in time; every bound is a constant, so the compiler unrolls it.
template <int32_t N>
inline void radix2Fft(float* d) {
    for (int32_t i = 1, j = 0; i < N; ++i) {
        int32_t bit = N >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(d[2 * i], d[2 * j]);
            std::swap(d[2 * i + 1], d[2 * j + 1]);
        }
    }
    for (int32_t half = 1; half < N; half *= 2) {
        const int32_t stride = 16 / half;
        for (int32_t start = 0; start < N; start += 2 * half) {
            for (int32_t k = 0; k < half; ++k) {
                float c;
                float s;
                twiddle32(k * stride, c, s);
                float* a = d + 2 * (start + k);
                float* b = a + 2 * half;
                // b * exp(-i theta) = (br c + bi s) + i (bi c - br s)
                const float tr = b[0] * c + b[1] * s;
                const float ti = b[1] * c - b[0] * s;
                b[0] = a[0] - tr;
                b[1] = a[1] - ti;
                a[0] += tr;
                a[1] += ti;
            }
        }
    }
}

// 3-point module: 2 real multipliers.
constexpr float w3c = -1.5f;               // cos(2 pi / 3) - 1
constexpr float w3s = 0.866025404f;        // sin(2 pi / 3)
// 5-point module: 5 real multipliers.
constexpr float w5a = -1.25f;              // (cos u + cos 2u) / 2 - 1, u = 2 pi / 5
constexpr float w5b = 0.559016994f;        // (cos u - cos 2u) / 2
constexpr float w5c = 0.951056516f;        // sin u
constexpr float w5d = 1.538841769f;        // sin u + sin 2u
constexpr float w5e = 0.363271264f;        // sin u - sin 2u

struct cfloat {
    float re;
    float im;
};

inline void dft3(cfloat& x0, cfloat& x1, cfloat& x2) {
    const cfloat t{x1.re + x2.re, x1.im + x2.im};
    const cfloat d{x1.re - x2.re, x1.im - x2.im};
    x0.re += t.re;
    x0.im += t.im;
    const cfloat m{x0.re + w3c * t.re, x0.im + w3c * t.im};
    // -i sin(2 pi / 3) d
    const cfloat r{w3s * d.im, -w3s * d.re};
    x1 = {m.re + r.re, m.im + r.im};
    x2 = {m.re - r.re, m.im - r.im};
}

inline void dft5(cfloat* x) {
    const cfloat t1{x[1].re + x[4].re, x[1].im + x[4].im};
    const cfloat t2{x[2].re + x[3].re, x[2].im + x[3].im};
    const cfloat t3{x[1].re - x[4].re, x[1].im - x[4].im};
    const cfloat t4{x[3].re - x[2].re, x[3].im - x[2].im};
    const cfloat t5{t1.re + t2.re, t1.im + t2.im};
    x[0].re += t5.re;
    x[0].im += t5.im;
    const cfloat m1{x[0].re + w5a * t5.re, x[0].im + w5a * t5.im};
    const cfloat m2{w5b * (t1.re - t2.re), w5b * (t1.im - t2.im)};
    // The imaginary branch, kept as the real factors of -i.
    const cfloat m3{w5c * (t3.re + t4.re), w5c * (t3.im + t4.im)};
    const cfloat m4{w5d * t4.re, w5d * t4.im};
    const cfloat m5{w5e * t3.re, w5e * t3.im};
    const cfloat s1{m1.re + m2.re, m1.im + m2.im};
    const cfloat s2{m1.re - m2.re, m1.im - m2.im};
    const cfloat s3{m3.re - m4.re, m3.im - m4.im};  // times -i
    const cfloat s5{m3.re - m5.re, m3.im - m5.im};  // times -i
    x[1] = {s1.re + s3.im, s1.im - s3.re};
    x[4] = {s1.re - s3.im, s1.im + s3.re};
    x[2] = {s2.re + s5.im, s2.im - s5.re};
    x[3] = {s2.re - s5.im, s2.im + s5.re};
}

// 15 = 3 x 5 without twiddles: input n = 5a + 3b, output k = 10a' + 6b' (mod 15).
void fft15Points(float* d) {
    cfloat g[3][5];
    for (int32_t a = 0; a < 3; ++a)
        for (int32_t b = 0; b < 5; ++b) {
            const int32_t n = (5 * a + 3 * b) % 15;
            g[a][b] = {d[2 * n], d[2 * n + 1]};
        }
    for (int32_t b = 0; b < 5; ++b) dft3(g[0][b], g[1][b], g[2][b]);
    for (auto& row : g) dft5(row);
    for (int32_t a = 0; a < 3; ++a)
        for (int32_t b = 0; b < 5; ++b) {
            const int32_t k = (10 * a + 6 * b) % 15;
            d[2 * k] = g[a][b].re;
            d[2 * k + 1] = g[a][b].im;
        }
}

template <size_t Count>
struct IndexMap {
    int32_t in[Count];
    int32_t out[Count];
};

// in[width r + col] = (inCol col + inRow r) mod n, out likewise.
template <int32_t Count>
constexpr IndexMap<static_cast<size_t>(Count)> buildMap(int32_t width, int32_t inCol, int32_t inRow, int32_t outCol, int32_t outRow) {
    IndexMap<static_cast<size_t>(Count)> map{};
    for (int32_t r = 0; r < Count / width; ++r)
        for (int32_t col = 0; col < width; ++col) {
            map.in[width * r + col] = (inCol * col + inRow * r) % Count;
            map.out[width * r + col] = (outCol * col + outRow * r) % Count;
        }
    return map;
}

constexpr IndexMap<240> map240 = buildMap<240>(15, 16, 225, 16, 15);
constexpr IndexMap<480> map480 = buildMap<480>(15, 256, 225, 32, 15);
constexpr IndexMap<60> map60 = buildMap<60>(4, 45, 16, 15, 4);

// Points at from[positions[step i]], i < count, into to; and back.
inline void gatherPoints(const float* from, const int32_t* positions, int32_t step, int32_t count, float* to) {
    for (int32_t i = 0; i < count; ++i) {
        const int32_t at = positions[step * i];
        to[2 * i] = from[2 * at];
        to[2 * i + 1] = from[2 * at + 1];
    }
}

inline void scatterPoints(const float* from, const int32_t* positions, int32_t step, int32_t count, float* to) {
    for (int32_t i = 0; i < count; ++i) {
        const int32_t at = positions[step * i];
        to[2 * at] = from[2 * i];
        to[2 * at + 1] = from[2 * i + 1];
    }
}

// Good-Thomas: columns of Long points at in[Short r + col], transformed in place; then rows
// of Short points, written through the output map to the scratch; then the copy back.
template <int32_t Count, int32_t Short, void (*LongFft)(float*), void (*ShortFft)(float*)>
void primeFactorFft(float* d, const IndexMap<static_cast<size_t>(Count)>& map) {
    constexpr int32_t longPoints = Count / Short;
    float scratch[2 * static_cast<size_t>(Count)];
    float column[2 * static_cast<size_t>(longPoints)];
    for (int32_t col = 0; col < Short; ++col) {
        gatherPoints(d, map.in + col, Short, longPoints, column);
        LongFft(column);
        scatterPoints(column, map.in + col, Short, longPoints, d);
    }
    float row[2 * static_cast<size_t>(Short)];
    for (int32_t r = 0; r < longPoints; ++r) {
        gatherPoints(d, map.in + Short * r, 1, Short, row);
        ShortFft(row);
        scatterPoints(row, map.out + Short * r, 1, Short, scratch);
    }
    for (int32_t i = 0; i < 2 * Count; ++i) d[i] = scratch[i];
}

}  // namespace

void fft4(float* d) {
    const float s0r = d[0] + d[4], s0i = d[1] + d[5];
    const float d0r = d[0] - d[4], d0i = d[1] - d[5];
    const float s1r = d[2] + d[6], s1i = d[3] + d[7];
    const float d1r = d[2] - d[6], d1i = d[3] - d[7];
    d[0] = s0r + s1r;
    d[1] = s0i + s1i;
    d[4] = s0r - s1r;
    d[5] = s0i - s1i;
    // X1 = d0 - i d1, X3 = d0 + i d1
    d[2] = d0r + d1i;
    d[3] = d0i - d1r;
    d[6] = d0r - d1i;
    d[7] = d0i + d1r;
}

void fft8(float* data) { radix2Fft<8>(data); }
void fft16(float* data) { radix2Fft<16>(data); }
void fft32(float* data) { radix2Fft<32>(data); }
void fft15(float* data) { fft15Points(data); }
void fft60(float* data) { primeFactorFft<60, 4, fft15, fft4>(data, map60); }
void fft240(float* data) { primeFactorFft<240, 15, fft16, fft15>(data, map240); }
void fft480(float* data) { primeFactorFft<480, 15, fft32, fft15>(data, map480); }

void complexFft(float* data, int32_t n) {
    switch (n) {
    case 4: fft4(data); break;
    case 8: fft8(data); break;
    case 16: fft16(data); break;
    case 32: fft32(data); break;
    case 240: fft240(data); break;
    case 480: fft480(data); break;
    default: break;
    }
}

void dctIV(float* data, const TrigTables& tables) {
    const int32_t L = tables.length;
    const int32_t M = L / 2;
    // u[i] = (x[2i] + i x[L-1-2i]) exp(-i pi (i + 1/4) / L); the pairs i and M-1-i share
    // their four slots, so the rotation runs in place.
    for (int32_t i = 0; i < M / 2; ++i) {
        const int32_t j = M - 1 - i;
        const float ar = data[2 * i], ai = data[L - 1 - 2 * i];
        const float br = data[2 * j], bi = data[L - 1 - 2 * j];
        const float ca = tables.preCos[i], sa = tables.preSin[i];
        const float cb = tables.preCos[j], sb = tables.preSin[j];
        data[2 * i] = ar * ca + ai * sa;
        data[2 * i + 1] = ai * ca - ar * sa;
        data[2 * j] = br * cb + bi * sb;
        data[2 * j + 1] = bi * cb - br * sb;
    }
    complexFft(data, M);
    // w = U[k] exp(-i pi k / L); y[2k] = Re w, y[L-1-2k] = -Im w, pairs k and M-1-k together.
    for (int32_t k = 0; k < M / 2; ++k) {
        const int32_t j = M - 1 - k;
        const float ur = data[2 * k], ui = data[2 * k + 1];
        const float vr = data[2 * j], vi = data[2 * j + 1];
        const float ck = tables.postSin[M - k], sk = tables.postSin[k];
        const float cj = tables.postSin[M - j], sj = tables.postSin[j];
        data[2 * k] = ur * ck + ui * sk;
        data[L - 1 - 2 * k] = -(ui * ck - ur * sk);
        data[2 * j] = vr * cj + vi * sj;
        data[L - 1 - 2 * j] = -(vi * cj - vr * sj);
    }
}

// DST-IV(x)[k] = (-1)^k DCT-IV(x reversed)[k].
void dstIV(float* data, const TrigTables& tables) {
    const int32_t L = tables.length;
    for (int32_t i = 0; i < L / 2; ++i) std::swap(data[i], data[L - 1 - i]);
    dctIV(data, tables);
    for (int32_t k = 1; k < L; k += 2) data[k] = -data[k];
}
