// Configuration-time tables of the psychoacoustic model: band layouts, the bandwidth
// table, the high-pass option and the band limits of the minimum SNRs.
#include "encoder/psyConfig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(PsyConfig, BandLayouts) {
    struct layoutCase {
        int32_t sampleRate;
        int32_t blockType;
        int32_t count;
        int32_t lastOffset;
    };
    const layoutCase cases[] = {
        {22050, 0, 47, 1024}, {22050, PSY_BLOCK_SHORT, 15, 128}, {44100, 1, 49, 1024}, {48000, PSY_BLOCK_SHORT, 14, 128},
    };
    for (const layoutCase& c : cases) {
        int32_t offsets[65] = {};
        int32_t count = 0;
        ASSERT_EQ(0, psyBandOffsets(c.sampleRate, c.blockType, offsets, &count));
        EXPECT_EQ(c.count, count);
        EXPECT_EQ(0, offsets[0]);
        EXPECT_EQ(c.lastOffset, offsets[count]);
    }
    int32_t offsets[65];
    int32_t count = 0;
    EXPECT_EQ(1, psyBandOffsets(22000, 0, offsets, &count));
    psyTuning t;
    EXPECT_EQ(1, psyTuningInit(24000, 24000, 22000, 8000, 8000, 1, 8000, 0, 0, 0, &t));
}

TEST(PsyConfig, BandwidthSelection) {
    struct bandwidthCase {
        int32_t streamBitRate;
        int32_t channels;
        int32_t sampleRate;
        std::vector<float> requested;  // two per element
        int32_t result;
        std::vector<float> expected;
    };
    const bandwidthCase cases[] = {
        {48000, 2, 22050, {0, 0, 0, 0}, 0, {8500, 8500, 8500, 8500}},
        {40000, 1, 44100, {0, 0}, 0, {12400, 12400}},
        {11999, 1, 22050, {0, 0}, 0, {3800, 3800}},
        {192000, 1, 22050, {0, 0}, 0, {11025, 11025}},          // limited to half the rate
        {400000, 2, 22050, {0, 0}, 1, {0, 0}},                   // off the table
        {48000, 2, 22050, {14000, 0}, 0, {8500, 8500}},          // one missing: the table
        {48000, 2, 22050, {14000, 12000}, 0, {14000, 12000}},    // all set: unchanged, unlimited
    };
    for (const bandwidthCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.streamBitRate << " " << c.channels);
        std::vector<float> out(c.requested.size(), -1.0f);
        const int32_t elements = static_cast<int32_t>(c.requested.size() / 2);
        EXPECT_EQ(c.result, bandwidthSelect(out.data(), c.requested.data(), elements, c.streamBitRate,
                                            c.sampleRate, c.channels));
        EXPECT_EQ(c.expected, out);
    }
}

TEST(PsyConfig, HighPassOption) {
    struct highPassCase {
        int32_t optionWord;
        int32_t coreRate;
        int32_t sampleRate;
        int32_t longLines;
        int32_t shortLines;
    };
    const highPassCase cases[] = {
        {1, 12000, 16000, 12, 1}, {0, 12000, 16000, 0, 0}, {1, 12001, 16000, 0, 0}, {1, 12000, 22050, 0, 0},
    };
    for (const highPassCase& c : cases) {
        psyTuning longT;
        psyTuning shortT;
        ASSERT_EQ(0, psyTuningInit(c.coreRate, c.coreRate, c.sampleRate, 5000, 5000, 1, 5000, 0, 0, c.optionWord,
                                   &longT));
        ASSERT_EQ(0, psyTuningInit(c.coreRate, c.coreRate, c.sampleRate, 5000, 5000, 1, 5000, PSY_BLOCK_SHORT, 0,
                                   c.optionWord, &shortT));
        EXPECT_EQ(c.longLines, longT.highpassLines);
        EXPECT_EQ(c.shortLines, shortT.highpassLines);
    }
}

TEST(PsyConfig, LimitsAndMinimumSnr) {
    for (int32_t blockType : {0, PSY_BLOCK_SHORT}) {
        SCOPED_TRACE(blockType);
        psyTuning t;
        ASSERT_EQ(0, psyTuningInit(24000, 40000, 22050, 6000, 9000, 2, 10000, blockType, 0, 0, &t));
        const int32_t lines = blockType == PSY_BLOCK_SHORT ? 128 : 1024;
        EXPECT_EQ(static_cast<int32_t>(lines * 2 * 6000.0 / 22050), t.coreBandwidthLine);
        EXPECT_EQ(static_cast<int32_t>(lines * 2 * 10000.0 / 22050), t.lowpassLine);
        EXPECT_LT(t.bandsBelowCoreLimit, t.bandsBelowEnhLimit);
        EXPECT_LE(t.bandsBelowEnhLimit, t.bandsBelowLowpass);
        // The counted bands start below their line and the next does not.
        EXPECT_LT(t.swbOffset[t.bandsBelowCoreLimit - 1], t.coreBandwidthLine);
        EXPECT_GE(t.swbOffset[t.bandsBelowCoreLimit], t.coreBandwidthLine);
        for (int32_t m = 0; m < t.bandCount; ++m) {
            const float core = t.bandMinSnrCore[m];
            const float enh = t.bandMinSnrEnh[m];
            if (m < t.bandsBelowCoreLimit) {
                EXPECT_TRUE(core >= 0.003f && core <= 0.8f) << m;
            } else {
                EXPECT_EQ(0.0f, core) << m;
            }
            EXPECT_EQ(m < t.bandsBelowEnhLimit, enh > 0.0f) << m;
        }
        // Bark values rise to at most 24; spreading is 0 at the ends and below 1 within.
        for (int32_t i = 1; i < t.bandCount; ++i) {
            EXPECT_GT(t.bandBark[i], t.bandBark[i - 1]);
            EXPECT_LT(t.spreadThrUp[i], 1.0f);
        }
        EXPECT_LE(t.bandBark[t.bandCount - 1], 24.0f);
        EXPECT_EQ(0.0f, t.spreadThrUp[0]);
        EXPECT_EQ(0.0f, t.spreadNrgDown[t.bandCount - 1]);
    }
}

TEST(PsyConfig, BarkScale) {
    EXPECT_EQ(0.0f, psyBark(0.0f));
    const double f = 1000.0;
    const double a = std::atan(f / 7500.0);
    EXPECT_NEAR(13.3 * std::atan(0.00076 * f) + 3.5 * a * a, psyBark(1000.0f), 1e-5);
}

}  // namespace
