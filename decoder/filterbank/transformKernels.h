// The fast transforms under the decoder's QMF banks: a complex FFT for a few fixed sizes,
// and the DCT-IV and DST-IV that each bank reduces a time slot to. All work in place on
// 32-bit floats, unscaled; complex vectors interleave (re, im).
#pragma once

#include <cstdint>

// X[k] = sum_j x[j] exp(-2 pi i j k / n), natural order. n is 4, 8, 16, 32, 240 or 480;
// any other n leaves the data unchanged.
void complexFft(float* data, int32_t n);

// The same transform for one fixed size.
void fft4(float* data);
void fft8(float* data);
void fft16(float* data);
void fft32(float* data);
void fft15(float* data);
void fft60(float* data);
void fft240(float* data);
void fft480(float* data);

// Twiddles of a DCT-IV / DST-IV of length L, built once by the owner in double precision:
// preCos[i], preSin[i] = cos, sin(pi (i + 1/4) / L), i < L/2; postSin[i] = sin(pi i / L),
// i <= L/2 (its entry L/2 - i is cos(pi i / L)).
struct TrigTables {
    int32_t length;
    const float* preCos;
    const float* preSin;
    const float* postSin;
};

// y[k] = sum_n x[n] cos(pi / L (n + 1/2)(k + 1/2)), through an FFT of L/2 points.
void dctIV(float* data, const TrigTables& tables);
// y[k] = sum_n x[n] sin(pi / L (n + 1/2)(k + 1/2)).
void dstIV(float* data, const TrigTables& tables);
