// The engine's fixed parts: the stream-mode table against its transcription, and the
// clip and 16-bit conversion of the float frame.
#include "decoder/interface/pcmConversion.h"
#include "decoder/interface/streamModes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(DecoderEngine, streamModeTable) {
    // mode: core element, enhancement element, output channels, parametric stereo.
    const int32_t transcribed[STREAM_MODE_COUNT][4] = {
        {1, 0, 1, 0}, {1, 0, 2, 1}, {2, 0, 2, 0}, {1, 1, 1, 0}, {1, 1, 2, 1},
        {1, 2, 1, 0}, {1, 2, 2, 1}, {2, 2, 2, 0}, {2, 0, 2, 0},
    };
    for (int32_t mode = 0; mode < STREAM_MODE_COUNT; ++mode) {
        const StreamMode& m = streamModes[mode];
        EXPECT_EQ(m.coreChannels, transcribed[mode][0]) << mode;
        EXPECT_EQ(m.enhancedChannels, transcribed[mode][1]) << mode;
        EXPECT_EQ(m.outputChannels, transcribed[mode][2]) << mode;
        EXPECT_EQ(m.parametricStereo, transcribed[mode][3]) << mode;
    }
}

TEST(DecoderEngine, conversionRoundsHalfAwayFromZeroAndSaturates) {
    const struct {
        float in;
        int16_t out;
    } cases[] = {
        {32767.4f, 32767}, {40000.0f, 32767}, {-0.5f, -1}, {-0.4f, 0},  {-32768.6f, -32768}, {0.5f, 1},
        {0.49f, 0},        {-40000.0f, -32768}, {1.5f, 2},  {-1.5f, -2}, {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), -32768}, {std::nanf(""), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(toPcm16(c.in), c.out) << c.in;
}

// The clip keeps the core samples in range before SBR; a sample that is not a number
// (a corrupt frame's infinities meeting in mid/side) would otherwise stay in the SBR
// filter memories for good.
TEST(DecoderEngine, clipBoundsTheCoreSamplesAndSilencesNaN) {
    const struct {
        float in, out;
    } cases[] = {
        {1000.25f, 1000.25f}, {32767.5f, 32767.0f}, {-32768.5f, -32768.0f},
        {std::numeric_limits<float>::infinity(), 32767.0f}, {-std::numeric_limits<float>::infinity(), -32768.0f},
        {std::nanf(""), 0.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(clipSample(c.in), c.out) << c.in;
}

}  // namespace
