// The codecs' complex FFT of a power-of-two size: in place on interleaved (re, im) floats,
// with the bit-reversal swaps and every stage's factors computed once per size.
#pragma once

#include <cstdint>

// The largest transform: 2^11 points, the turn the factor table is cut from.
inline constexpr int32_t fftLog2SizeLargest = 11;

// The fixed work of one transform size, in tables built once and shared: the float
// offsets (2 i, 2 j) of the pairs the bit reversal swaps, and for each radix-2 stage of
// half length h its factors e^(-j 2 pi r / 2h), r < h, as (cos, sin) from offset 2 (h - 1).
struct fftPlan {
    int32_t size;
    int32_t swapCount;
    const int32_t* swaps;
    const float* factors;

    // X(k) = sum over n of x(n) e^(-j 2 pi n k / size), natural order, no scaling.
    void forward(float* data) const;
};

// The plan of 2^log2Size points, 1 <= log2Size <= fftLog2SizeLargest.
const fftPlan& fftPlanOf(int32_t log2Size);

// sin(2 pi k / 2^fftLog2SizeLargest) for k = 0 .. fftTurnQuarter, in float: the table every
// factor is read from, so that a rotation elsewhere in a codec that reads it matches the
// transform's own to the bit.
inline constexpr int32_t fftTurnQuarter = 1 << (fftLog2SizeLargest - 2);
const float* fftTurnSine();
