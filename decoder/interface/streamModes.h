// The stream modes of the two-stream frame: which element each stream carries, how many
// channels come out and whether a mono core is widened by parametric stereo.
#pragma once

#include <cstdint>

struct StreamMode {
    int32_t coreChannels;      // element of stream 1: 1 single channel, 2 channel pair
    int32_t enhancedChannels;  // element of stream 2: 0 none, 1 single channel, 2 channel pair
    int32_t outputChannels;
    int32_t parametricStereo;
};

// Modes 0 to 7 are read from the first 3 bits of stream 1; mode 8 is the 44100 Hz
// configuration, which carries no mode field.
inline constexpr int32_t STREAM_MODE_COUNT = 9;
inline constexpr int32_t STREAM_MODE_FIXED_PAIR = 8;
inline constexpr StreamMode streamModes[STREAM_MODE_COUNT] = {
    {1, 0, 1, 0}, {1, 0, 2, 1}, {2, 0, 2, 0}, {1, 1, 1, 0}, {1, 1, 2, 1},
    {1, 2, 1, 0}, {1, 2, 2, 1}, {2, 2, 2, 0}, {2, 0, 2, 0},
};
