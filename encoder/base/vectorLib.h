// Element-wise operations on arrays of 32-bit floats and integers for the encoder's
// signal stages, in a contiguous form and a strided form (a stride in elements after
// each array: element i of an array lies at index i x stride). A destination may be one
// of the sources. Only the operations the stages call are here.
#pragma once

#include <cstdint>

// out[i] = a[i] - b[i]
void vecSubF(const float* a, const float* b, float* out, int32_t n);
// out[i] = a[i] x b[i]
void vecMulF(const float* a, const float* b, float* out, int32_t n);
// out[i] = a[i] / b[i]
void vecDivF(const float* a, const float* b, float* out, int32_t n);
// out[i] = a[i] when a[i] >= b[i], else b[i]
void vecMaxF(const float* a, const float* b, float* out, int32_t n);
void vecCopyF(const float* a, float* out, int32_t n);
void vecCopyFS(const float* a, int32_t strideA, float* out, int32_t strideOut, int32_t n);
// out[i] = k x a[i]
void vecScaleF(const float* a, float k, float* out, int32_t n);
void vecScaleFS(const float* a, int32_t strideA, float k, float* out, int32_t strideOut, int32_t n);
void vecScaleInPlaceF(float* a, float k, int32_t n);
// Every element takes the 32-bit pattern bits.
void vecFillBits(float* out, uint32_t bits, int32_t n);
void vecFillFS(float* out, int32_t strideOut, float k, int32_t n);
void vecCopyI(const int32_t* a, int32_t* out, int32_t n);
void vecFillI(int32_t* out, int32_t k, int32_t n);

// The number of halvings that bring n - 1 down to 0: ceil(log2 n) for n >= 1, 0 for n
// of 1 or less. The width of a field that holds 0 .. n - 1.
int32_t bitsFor(int32_t n);
