// The encoder's configuration record: rate, channel and coding modes, frame budgets of
// the one or two streams, and the two option values.
#pragma once

#include <cstdint>

struct ruqcEncConfig {
    uint32_t sampleRate;      // rate of the encoded audio in Hz
    int32_t channelMode[2];   // per stream: 1 mono, 2 stereo, 3 and 5 two-channel, 4 parametric stereo; 0 not given
    int32_t codingMode;       // 1 SBR with a half-rate core, 2 core only, 0 not given
    uint32_t frameBits[2];    // average frame size per stream in bits; stream 2 is 0 when absent
    uint32_t maxFrameBits[2]; // largest frame size per stream in bits
    int32_t quality;          // must be 0
    int32_t optionWord;       // 1 selects the alternative tuning thresholds
    uint8_t optionByte;
};

// The bit rate of a stream: frameBits x sampleRate / 2048 in unsigned 32-bit arithmetic.
inline uint32_t ruqcEncStreamBitRate(uint32_t frameBits, uint32_t sampleRate) { return (frameBits * sampleRate) >> 11; }
