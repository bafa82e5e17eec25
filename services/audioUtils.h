// Audio helpers: a 16-bit test tone, sample packing, a test-tone table and the codes
// of the card's transfer sizes.
#pragma once

#include <cstdint>
#include <vector>

// count stereo pairs of sin(c * f * 2pi / 44100) * amplitude * 32767 on both channels,
// where c is a process-wide pair counter that is never reset, so calls continue the phase.
void toneFill16(int16_t* pairs, float frequency, float amplitude, int count);

// In place: each stereo pair of 32-bit samples becomes a pair of their upper 16 bits.
void packSamples16(int32_t* samples, int pairs);

struct sinePair {
    int32_t left;
    int32_t right;
};

// A test-tone table holding a whole number of cycles, read out as a ring.
struct sineBuffer {
    int readPosition = 0;
    float frequency = 0;
    int32_t leftLevel = 0;   // shift counts: amplitude 32768 << (level & 31)
    int32_t rightLevel = 0;
    int requested = 0;       // 128..10000
    int capacity = 0;        // 3 * requested
    int cycleLength = 0;     // entries holding a whole number of cycles
    int sampleRate = 0;      // 10000..88200
    std::vector<sinePair> table;
};

void sineBufferSet(sineBuffer* buffer, float frequency, int32_t leftLevel, int32_t rightLevel,
                   int samples, int rate, bool verbose);
void sineBufferBuild(sineBuffer* buffer);
void ringCopyOut(sineBuffer* buffer, sinePair* destination, int count);

// 64 -> 1, 128 -> 2 ... 4096 -> 7, anything else 0.
int sizeCode(int bytes);
