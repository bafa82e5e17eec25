// The 1024-point real FFT of the converter's overlap-add path.
#pragma once

#include <cstdint>

inline constexpr int32_t resamplerFftSize = 1024;

// In place, 1024 real samples to the packed spectrum: data[0] = X(0), data[1] = X(512),
// then (re, im) of X(k) at data[2k], data[2k + 1] for k = 1 .. 511. No scaling.
void realFftForward(float* data);

// The inverse of realFftForward times 1024: a packed spectrum back to 1024 x the samples.
void realFftInverse(float* data);

// data = data x kernel, bin by bin, both packed as realFftForward leaves them.
void packedSpectrumMultiply(float* data, const float* kernel);
