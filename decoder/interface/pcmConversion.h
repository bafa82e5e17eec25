// The engine's last two steps on the float frame: the clip of the core's samples and the
// conversion to 16-bit PCM, rounding half away from zero with saturation.
#pragma once

#include <cmath>
#include <cstdint>

// A sample that is not a number (a corrupt frame's infinities meeting in mid/side) becomes
// silence, so that it cannot spread through the SBR filter memories.
inline float clipSample(float x) {
    if (std::isnan(x)) return 0.0f;
    return x < -32768.0f ? -32768.0f : (x > 32767.0f ? 32767.0f : x);
}

inline int16_t toPcm16(float x) {
    if (std::isnan(x)) return 0;
    if (x >= 0.0f) return x + 0.5f > 32767.0f ? int16_t{32767} : static_cast<int16_t>(x + 0.5f);
    return 0.5f - x > 32768.0f ? int16_t{-32768} : static_cast<int16_t>(-static_cast<int32_t>(0.5f - x));
}
