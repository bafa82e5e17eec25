// Audio helpers.
#include "services/audioUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
// Pairs produced by toneFill16 since the process started.
uint32_t toneCounter = 0;
constexpr double twoPi = 6.283185307179586;
}  // namespace

void toneFill16(int16_t* pairs, float frequency, float amplitude, int count) {
    for (int i = 0; i < count; ++i) {
        // Phase in double: the counter grows for ever and float would turn the tone to noise.
        const double v = std::sin(static_cast<double>(toneCounter) * frequency * twoPi / 44100.0) *
                         amplitude * 32767.0;
        // Truncates toward zero, so amplitude 0.5 peaks at 16383. Amplitudes up to 1 stay within
        // 16 bits.
        const auto s = static_cast<int16_t>(v);
        pairs[2 * i] = s;
        pairs[2 * i + 1] = s;
        ++toneCounter;
    }
}

void packSamples16(int32_t* samples, int pairs) {
    auto* bytes = reinterpret_cast<unsigned char*>(samples);
    // Going forward is what makes this work in place: sample i is written at byte 2i and read from
    // byte 4i, so no unread sample is overwritten. 0x12345678 becomes 0x1234.
    for (int i = 0; i < 2 * pairs; ++i) {
        int32_t wide;
        memcpy(&wide, bytes + 4 * i, sizeof wide);
        const auto narrow = static_cast<int16_t>(wide >> 16);
        memcpy(bytes + 2 * i, &narrow, sizeof narrow);
    }
}

void sineBufferSet(sineBuffer* buffer, float frequency, int32_t leftLevel, int32_t rightLevel,
                   int samples, int rate, bool verbose) {
    buffer->requested = std::clamp(samples, 128, 10000);
    // Three times the requested size gives sineBufferBuild room to look for a length at which the
    // tone closes on itself.
    buffer->capacity = 3 * buffer->requested;
    if (static_cast<int>(buffer->table.size()) != buffer->capacity) {
        buffer->table.assign(static_cast<size_t>(buffer->capacity), sinePair{0, 0});
        if (verbose) printf("New sine buffer.  NSamples = %i (x2) \n", buffer->capacity);
    }
    buffer->sampleRate = std::clamp(rate, 10000, 88200);
    buffer->frequency = std::clamp(frequency, 30.0f, 16000.0f);
    buffer->leftLevel = std::max(leftLevel, 0);
    buffer->rightLevel = std::max(rightLevel, 0);
    sineBufferBuild(buffer);
}

namespace {
int32_t amplitudeOf(int32_t level) {
    // Level 0 means silence and not a shift of zero, which would give 32768.
    if (level == 0) return 0;
    // Shifted in 64 bits so that large levels can be capped: 15 gives 1073741824, while 16 reaches
    // 2147483648 and is cut to 2147418112.
    const int64_t a = static_cast<int64_t>(32768) << (level & 31);
    return static_cast<int32_t>(std::min<int64_t>(a, 2147418112));
}
}  // namespace

void sineBufferBuild(sineBuffer* buffer) {
    const int n = buffer->requested;
    const float step = buffer->frequency * 360.0f / static_cast<float>(buffer->sampleRate);
    int best = n;
    float bestError = 180.0f;
    // Looks for the length whose phase lies least past a whole turn. At 1000 Hz and 48000 samples
    // a second the step is 7.5 degrees, so with n = 128 the search settles on 144 entries, exactly
    // 3 cycles. The strict comparison keeps the shortest of equal matches, so 192 does not replace
    // it.
    for (int i = n; i < 3 * n; ++i) {
        const float error = std::fabs(std::fmod(static_cast<float>(i) * step, 360.0f));
        if (error < bestError) {
            bestError = error;
            best = i;
        }
    }
    const int cycles = static_cast<int>(static_cast<float>(best) * step / 360.0f + 0.5f);
    // Stores the frequency the table really plays, which can differ slightly from the one asked
    // for.
    buffer->frequency = static_cast<float>(buffer->sampleRate) * static_cast<float>(cycles) /
                        static_cast<float>(best);
    buffer->cycleLength = best;
    const double left = amplitudeOf(buffer->leftLevel);
    const double right = amplitudeOf(buffer->rightLevel);
    // Runs a few entries past the cycle, repeating its start, but never beyond the table's 3n
    // entries.
    const int last = std::min(3 * n - 1, best + 5);
    for (int i = 0; i <= last; ++i) {
        const double s = std::sin(static_cast<double>(i) * cycles * 6.28318530718 / best);
        // Clears the low eight bits, leaving a 24-bit sample at the top of the word: 1000 becomes
        // 768.
        buffer->table[static_cast<size_t>(i)].left = static_cast<int32_t>(s * left) & ~0xFF;
        buffer->table[static_cast<size_t>(i)].right = static_cast<int32_t>(s * right) & ~0xFF;
    }
    // A shorter cycle must not leave the read position behind its end.
    if (buffer->readPosition >= best) buffer->readPosition = 0;
}

void ringCopyOut(sineBuffer* buffer, sinePair* destination, int count) {
    // Before the first build there is no cycle to read, and the destination is left as it was.
    if (buffer->cycleLength <= 0) return;
    int position = buffer->readPosition;
    for (int i = 0; i < count; ++i) {
        destination[i] = buffer->table[static_cast<size_t>(position)];
        // Wraps at the end of the cycle and not of the table. The position is saved afterwards, so
        // the next call continues the tone without a jump.
        if (++position == buffer->cycleLength) position = 0;
    }
    buffer->readPosition = position;
}

int sizeCode(int bytes) {
    switch (bytes) {
    case 64: return 1;
    case 128: return 2;
    case 256: return 3;
    case 512: return 4;
    case 1024: return 5;
    case 2048: return 6;
    case 4096: return 7;
    default: return 0;
    }
}
