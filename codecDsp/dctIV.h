// The DCT-IV of both codecs' MDCTs, through a complex FFT of half its length.
#pragma once

#include <cstdint>

// The longest DCT-IV: 2^10 values, whose post-rotation steps the FFT's factor table by one.
inline constexpr int32_t dctIVLog2LengthLargest = 10;

// y[k] = sum over n < m of x[n] cos(pi / m (n + 1/2)(k + 1/2)), in place, unscaled, for
// m = 2^log2Length, 2 <= log2Length <= dctIVLog2LengthLargest.
void dctIV(float* data, int32_t log2Length);
