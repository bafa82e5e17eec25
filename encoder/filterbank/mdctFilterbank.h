// The encoder's forward MDCT: one long transform of 2048 windowed samples or one short
// transform of 256, folded into a quarter-size complex FFT.
#pragma once

#include <cstdint>

// Window sequences and shapes as the bitstream carries them.
enum : int32_t {
    ONLY_LONG = 0,
    LONG_START = 1,
    EIGHT_SHORT = 2,
    LONG_STOP = 3,
};

// Window shape (0 sine, 1 the long window of shape 1) each window sequence is sent with.
inline constexpr int32_t windowShapeOfSequence[4] = {1, 0, 0, 1};

// X[k] = sum z[n] cos(2 pi / N (n + N/4 + 1/2)(k + 1/2)) of the windowed input z: N = 2048
// into spectrum[0..1023] for the long sequences, N = 256 into spectrum[0..127] for one
// short window of EIGHT_SHORT. Any other sequence leaves spectrum untouched. Returns 0.
int32_t mdctTransform(const float* input, float* spectrum, int32_t windowSequence);
