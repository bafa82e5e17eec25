// The forward complex DFT of the QMF banks' transform kernels.
#pragma once

#include <cstdint>

// In place on size interleaved (re, im) pairs: X(k) = sum over n of x(n) exp(-2 pi i n k /
// size), natural order, no scaling. Sizes 2, 4, 8, 16, 32, 64, 240 and 480; any other
// size leaves the data unchanged.
void fftComplex(float* data, int32_t size);
