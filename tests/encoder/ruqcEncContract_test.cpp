// What the core's encoder glue relies on of the audio encoder: one or two streams, a frame
// per stream for every 2048 samples per channel, refusals, version texts and channel
// counts. Written against the operations alone, so that any encoder linked in runs it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "encoder/interface/ruqcEnc.h"

namespace {

// Ties an encoder's lifetime to a scope, so that an ASSERT leaving a test early still closes it.
// The same byte counts go in as the first two arguments of the open call. Each destructor closes
// its handle, so keep one object per handle.
struct openedEncoder {
    openedEncoder(int32_t coreBytes, int32_t enhBytes, int32_t coreMode, int32_t enhMode)
        : bytes{coreBytes, enhBytes}, modes{coreMode, enhMode} {
        // The call runs in the body because it takes the addresses of tuning and out, which are
        // declared after the arrays and have their initial values only by now.
        handle = ruqcEncOpen(bytes, bytes, modes, &tuning, 0, 0, &out);
    }
    ~openedEncoder() {
        // A failed open leaves no handle, and closing null returns 0, which would add a second,
        // misleading failure.
        if (handle) {
            EXPECT_EQ(ruqcEncClose(handle), 1);
        }
    }
    int32_t bytes[2];
    int32_t modes[2];
    float tuning = 0;
    int32_t out = 0;
    ruqcEnc_t* handle = nullptr;
};

// One call's input and output. The buffers point into the object's own frames, so a copy would
// still write to the original. The byte counts start at -1 to tell a written 0 from an untouched
// entry.
struct block {
    std::vector<int16_t> pcm = std::vector<int16_t>(RUQC_ENC_MAX_SAMPLES);
    uint8_t frames[2][8192] = {};
    uint8_t* buffers[2] = {frames[0], frames[1]};
    int32_t capacity[2] = {8192, 8192};
    int32_t bytes[2] = {-1, -1};
    int32_t stats[5][2] = {};

    block() {
        // The subtraction is done in unsigned arithmetic and wraps for small remainders. The
        // narrowing cast brings back the negative value, so the ramp runs from -10000 to 9999.
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 97) % 20000 - 10000);
    }
    int32_t encode(ruqcEnc_t* encoder, int32_t samplesPerChannel) {
        return ruqcEncEncode(encoder, pcm.data(), samplesPerChannel, buffers, capacity, bytes, stats[0], stats[1],
                             stats[2], stats[3], stats[4]);
    }
};

TEST(ruqcEncContract, oneStreamEncodesOneFramePerBlock) {
    openedEncoder encoder(555, 0, 2, 0);
    ASSERT_NE(encoder.handle, nullptr);
    block b;
    // The encoder has to deliver from the first block on: no call may return an empty frame while
    // it fills its delay.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(b.encode(encoder.handle, 2048), 1);
        EXPECT_GT(b.bytes[0], 0);
        EXPECT_LE(b.bytes[0], b.capacity[0]);
        EXPECT_EQ(b.bytes[1], 0) << "no second stream";
    }
}

TEST(ruqcEncContract, twoStreamsEncodeAFrameEach) {
    openedEncoder encoder(278, 279, 2, 2);
    ASSERT_NE(encoder.handle, nullptr);
    block b;
    ASSERT_EQ(b.encode(encoder.handle, 2048), 1);
    EXPECT_GT(b.bytes[0], 0);
    EXPECT_GT(b.bytes[1], 0);
}

// A mode is not itself a channel count: mode 4 reports 2 channels, as mode 2 does. A stream that
// is not opened has to report 0, overwriting the -1.
TEST(ruqcEncContract, channelCountsFollowTheChannelModes) {
    const struct {
        int32_t modes[2];
        int32_t enhBytes;
        int32_t channels[2];
    } cases[] = {
        {{1, 0}, 0, {1, 0}},
        {{2, 0}, 0, {2, 0}},
        {{4, 0}, 0, {2, 0}},
        {{1, 2}, 279, {1, 2}},
        {{2, 2}, 279, {2, 2}},
    };
    for (const auto& c : cases) {
        openedEncoder encoder(278, c.enhBytes, c.modes[0], c.modes[1]);
        ASSERT_NE(encoder.handle, nullptr) << c.modes[0] << "," << c.modes[1];
        int32_t channels[2] = {-1, -1};
        ASSERT_EQ(ruqcEncGetNumChannels(encoder.handle, channels), 1);
        EXPECT_EQ(channels[0], c.channels[0]) << c.modes[0] << "," << c.modes[1];
        EXPECT_EQ(channels[1], c.channels[1]) << c.modes[0] << "," << c.modes[1];
    }
}

TEST(ruqcEncContract, versionTextsAreTwoTerminatedFields) {
    openedEncoder encoder(555, 0, 2, 0);
    ASSERT_NE(encoder.handle, nullptr);
    char text[RUQC_ENC_VERSION_SIZE];
    // Filling with a nonzero character makes a missing terminator visible, since a zeroed buffer
    // would end each field by itself.
    memset(text, 'x', sizeof text);
    ASSERT_EQ(ruqcEncGetVersion(encoder.handle, text), 1);
    for (const char* field : {text, text + RUQC_ENC_VERSION_FIELD}) {
        // The search stops at the field's size, so an unterminated first field gives exactly that
        // size and fails the check below instead of running on into the second.
        const size_t length = strnlen(field, RUQC_ENC_VERSION_FIELD);
        ASSERT_LT(length, static_cast<size_t>(RUQC_ENC_VERSION_FIELD)) << "terminated within its field";
        EXPECT_NE(std::string(field, length).find(" sbr: "), std::string::npos) << field;
    }
}

TEST(ruqcEncContract, refusals) {
    openedEncoder encoder(555, 0, 2, 0);
    ASSERT_NE(encoder.handle, nullptr);
    block b;
    // The limit counts both channels: 2 x 2049 = 4098.
    EXPECT_EQ(b.encode(encoder.handle, 2049), 0) << "more than 4096 samples";
    EXPECT_EQ(b.encode(nullptr, 2048), 0);
    char text[RUQC_ENC_VERSION_SIZE];
    memset(text, 'x', sizeof text);
    EXPECT_EQ(ruqcEncGetVersion(nullptr, text), 0);
    EXPECT_EQ(text[0], 'x') << "untouched";
    int32_t channels[2];
    EXPECT_EQ(ruqcEncGetNumChannels(nullptr, channels), 0);
    // A value that no getter would plausibly return shows that a refused call leaves its output
    // alone.
    double delay = -1.0;
    EXPECT_EQ(ruqcEncGetExactDelay(nullptr, &delay), 0);
    EXPECT_EQ(delay, -1.0) << "untouched";
    double crossover = -1.0;
    EXPECT_EQ(ruqcEncGetSbrCrossover(nullptr, &crossover), 0);
    EXPECT_EQ(crossover, -1.0) << "untouched";
    EXPECT_EQ(ruqcEncClose(nullptr), 0);
}

// SBR takes over from the core at a band edge of the 64-band QMF bank of the 44.1 kHz
// output, below the top of the core's band (half its 22.05 kHz rate); an encoder coded at
// the full rate has no SBR and no crossover.
TEST(ruqcEncContract, theSbrCrossoverIsAQmfBandEdgeInTheCoreBand) {
    // 64 bands share the 22050 Hz below half the output rate, about 344.5 Hz each. Band edge 20,
    // for example, lies near 6890.6 Hz.
    constexpr double qmfBandHz = 44100.0 / 128.0;
    for (const int32_t mode : {1, 2, 4}) {
        SCOPED_TRACE(mode);
        openedEncoder encoder(278, 0, mode, 0);
        ASSERT_NE(encoder.handle, nullptr);
        double crossover = -1.0;
        ASSERT_EQ(ruqcEncGetSbrCrossover(encoder.handle, &crossover), 1);
        EXPECT_GT(crossover, 0.0);
        EXPECT_LT(crossover, 22050.0 / 2.0);
        // The quotient has to be a whole number of bands, and the tolerance of 0.001 band is about
        // 0.34 Hz.
        EXPECT_NEAR(crossover / qmfBandHz, std::round(crossover / qmfBandHz), 1e-3) << crossover;
    }
    float bandwidth = 0.0f;
    int32_t delay = 0;
    // This handle comes from another open call and has no openedEncoder around it, so the test
    // closes it itself at the end.
    ruqcEnc_t* fullRate = ruqcEncOpenCoreOnly(400, &bandwidth, 0, &delay);
    ASSERT_NE(fullRate, nullptr);
    double crossover = -1.0;
    EXPECT_EQ(ruqcEncGetSbrCrossover(fullRate, &crossover), 0);
    EXPECT_EQ(crossover, -1.0) << "untouched";
    EXPECT_EQ(ruqcEncClose(fullRate), 1);
}

}  // namespace
