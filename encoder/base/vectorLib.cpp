// The vector library's element-wise loops.
#include "encoder/base/vectorLib.h"

#include <cstddef>
#include <cstring>

namespace {

// Runs arithmetic, copies and fills over float and integer arrays in ascending loops, which do
// nothing when n is zero or negative. The contiguous two-source operations share one template that
// takes the operation as a lambda, and the contiguous copy and scale of floats go through their
// strided forms with stride 1. Index and stride are converted to size_t before they are
// multiplied, so the offset is not formed in 32-bit signed arithmetic.
std::size_t at(int32_t i, int32_t stride) { return static_cast<std::size_t>(i) * static_cast<std::size_t>(stride); }

// Element i is read before it is stored, so out may equal a or b; a shifted overlap would feed
// results into later elements.
template <typename Op>
void eachPair(const float* a, const float* b, float* out, int32_t n, Op op) {
    for (int32_t i = 0; i < n; ++i) out[i] = op(a[i], b[i]);
}

}  // namespace

void vecSubF(const float* a, const float* b, float* out, int32_t n) {
    eachPair(a, b, out, n, [](float x, float y) { return x - y; });
}

void vecMulF(const float* a, const float* b, float* out, int32_t n) {
    eachPair(a, b, out, n, [](float x, float y) { return x * y; });
}

void vecDivF(const float* a, const float* b, float* out, int32_t n) {
    eachPair(a, b, out, n, [](float x, float y) { return x / y; });
}

void vecMaxF(const float* a, const float* b, float* out, int32_t n) {
    // A NaN in a fails the comparison and yields b's element, while a NaN in b is passed on.
    eachPair(a, b, out, n, [](float x, float y) { return x >= y ? x : y; });
}

void vecCopyF(const float* a, float* out, int32_t n) { vecCopyFS(a, 1, out, 1, n); }

void vecCopyFS(const float* a, int32_t strideA, float* out, int32_t strideOut, int32_t n) {
    for (int32_t i = 0; i < n; ++i) out[at(i, strideOut)] = a[at(i, strideA)];
}

void vecScaleF(const float* a, float k, float* out, int32_t n) { vecScaleFS(a, 1, k, out, 1, n); }

void vecScaleFS(const float* a, int32_t strideA, float k, float* out, int32_t strideOut, int32_t n) {
    for (int32_t i = 0; i < n; ++i) out[at(i, strideOut)] = k * a[at(i, strideA)];
}

void vecScaleInPlaceF(float* a, float k, int32_t n) { vecScaleFS(a, 1, k, a, 1, n); }

void vecFillBits(float* out, uint32_t bits, int32_t n) {
    // Copied as bytes, so that any pattern (a NaN's payload included) arrives unchanged.
    for (int32_t i = 0; i < n; ++i) std::memcpy(&out[i], &bits, sizeof bits);
}

void vecFillFS(float* out, int32_t strideOut, float k, int32_t n) {
    // With stride 4 and n = 3, elements 0, 4 and 8 are set and those between keep their values.
    for (int32_t i = 0; i < n; ++i) out[at(i, strideOut)] = k;
}

void vecCopyI(const int32_t* a, int32_t* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) out[i] = a[i];
}

void vecFillI(int32_t* out, int32_t k, int32_t n) {
    for (int32_t i = 0; i < n; ++i) out[i] = k;
}

int32_t bitsFor(int32_t n) {
    if (n <= 1) return 0;
    int32_t bits = 0;
    // Starting from n - 1 keeps exact powers of two from taking an extra bit: 1024 gives 10, 1025
    // gives 11.
    for (int32_t rest = n - 1; rest > 0; rest >>= 1) ++bits;
    return bits;
}
