// The real FFTs of the converter's overlap-add path: 1024 points forward, back at 1024
// points or, decimating by two, at 512 points straight from the 1024-point spectrum.
#pragma once

#include <cstdint>

inline constexpr int32_t resamplerFftSize = 1024;

// In place, `size` (a power of two, 4 .. 2048) real samples to the packed spectrum:
// data[0] = X(0), data[1] = X(size / 2), then (re, im) of X(k) at data[2k], data[2k + 1]
// for k = 1 .. size / 2 - 1. No scaling.
void realFftForward(float* data, int32_t size);

// The inverse of realFftForward times size: a packed spectrum back to size x the samples.
void realFftInverse(float* data, int32_t size);

// data = data x kernel, bin by bin, both packed 1024-point spectra.
void packedSpectrumMultiply(float* data, const float* kernel);

// The packed 1024-point spectrum of y folded in place into the packed 512-point spectrum
// of y(2m + parity), m < 512, times two: realFftInverse at 512 points then gives
// 1024 x those samples, as realFftInverse at 1024 points gives 1024 x all of them.
void packedSpectrumFoldHalf(float* data, int32_t parity);
