// Configuration-time tables of the psychoacoustic model: band layouts, the bandwidth
// table, the high-pass option and the band limits of the minimum SNRs.
#include "encoder/psy/psyConfig.h"

#include "encoder/psy/psyModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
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

TEST(PsyConfig, RegressionVectors) {
    // Thresholds in quiet, spreading and minimum SNRs of core 24000 and total 40000
    // bit/s per channel, 5000 / 7000 Hz, at three rates, as first computed.
    struct vectorCase {
        int32_t sampleRate;
        int32_t blockType;
        int32_t midBand;
        int32_t lastBand;
        int32_t coreBands;
        float quiet[3];    // bands 0, mid, last
        float spread[4];   // thrUp, thrDown, nrgUp, nrgDown at the mid band
        float minSnr[4];   // core first and last, enhanced first and last
    };
    const vectorCase cases[] = {
        {16000, 0, 21, 42, 37, {3.9789018e-05f, 2.51647839e-06f, 2.00841368e-05f},
         {0.169503033f, 0.0382263772f, 0.0938073024f, 0.0382263772f},
         {0.0456260219f, 0.800000012f, 0.00781904347f, 0.800000012f}},
        {16000, 2, 7, 14, 13, {3.15306761e-06f, 6.29119597e-07f, 6.27629288e-06f},
         {0.035140492f, 0.000343466876f, 0.035140492f, 0.00490444526f},
         {0.0101017766f, 0.800000012f, 0.00300000003f, 0.800000012f}},
        {22050, 0, 23, 46, 37, {1.9894509e-05f, 1.88735885e-06f, 0.000100659141f},
         {0.147290498f, 0.0299434718f, 0.0777856782f, 0.0299434718f},
         {0.0443696044f, 0.800000012f, 0.00783534441f, 0.800000012f}},
        {22050, 2, 7, 14, 11, {9.97087454e-07f, 1.25823919e-06f, 9.9472536e-06f},
         {0.0136567391f, 0.000115232804f, 0.0136567391f, 0.00236801221f},
         {0.0106007215f, 0.800000012f, 0.00300000003f, 0.800000012f}},
        {44100, 0, 24, 48, 26, {1.9894509e-05f, 3.14559793e-06f, 0.0150988698f},
         {0.152219847f, 0.0258662272f, 0.0812758803f, 0.0258662272f},
         {0.045548901f, 0.800000012f, 0.00861689635f, 0.800000012f}},
        {44100, 2, 7, 13, 7, {6.29119597e-07f, 1.25823919e-06f, 0.0025164783f},
         {0.0188105982f, 0.000492616207f, 0.0188105982f, 0.00623743143f},
         {0.0157055669f, 0.800000012f, 0.00300000003f, 0.800000012f}},
    };
    for (const vectorCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " " << c.blockType);
        psyTuning t;
        ASSERT_EQ(0, psyTuningInit(24000, 40000, c.sampleRate, 5000, 7000, 2, 7000, c.blockType, 0, 0, &t));
        ASSERT_EQ(c.lastBand, t.bandCount - 1);
        ASSERT_EQ(c.coreBands, t.bandsBelowCoreLimit);
        const float quiet[3] = {t.bandQuietThreshold[0], t.bandQuietThreshold[c.midBand],
                                t.bandQuietThreshold[c.lastBand]};
        const float spread[4] = {t.spreadThrUp[c.midBand], t.spreadThrDown[c.midBand], t.spreadNrgUp[c.midBand],
                                 t.spreadNrgDown[c.midBand]};
        const float minSnr[4] = {t.bandMinSnrCore[0], t.bandMinSnrCore[c.coreBands - 1], t.bandMinSnrEnh[0],
                                 t.bandMinSnrEnh[t.bandsBelowEnhLimit - 1]};
        for (int32_t i = 0; i < 4; ++i) {
            if (i < 3) {
                EXPECT_NEAR(c.quiet[i], quiet[i], 1e-6f * c.quiet[i]) << i;
            }
            EXPECT_NEAR(c.spread[i], spread[i], 1e-6f * c.spread[i]) << i;
            EXPECT_NEAR(c.minSnr[i], minSnr[i], 1e-6f * c.minSnr[i]) << i;
        }
    }
    // The first band at 22050 Hz long: 4 lines at Bark index 0 (15 dB).
    EXPECT_NEAR(std::pow(10.0, -0.5) * 16887.8 * 4 / 1073741824.0, 1.9894509e-05, 1e-11);
}

TEST(PsyConfig, BandEdgesAround) {
    struct edgeCase {
        float frequency;
        psyBandEdges longEdges;
        psyBandEdges shortEdges;
    };
    const double hzPerLine = 11025.0 / 1024;
    const double hzPerShortLine = 11025.0 / 128;
    auto at = [](double perLine, int32_t line) { return static_cast<float>(perLine * line); };
    const edgeCase cases[] = {
        {1000.0f, {at(hzPerLine, 100), at(hzPerLine, 92), at(hzPerLine, 108)},
         {at(hzPerShortLine, 12), at(hzPerShortLine, 8), at(hzPerShortLine, 16)}},
        {0.0f, {at(hzPerLine, 4), 0.0f, at(hzPerLine, 8)}, {at(hzPerShortLine, 4), 0.0f, at(hzPerShortLine, 8)}},
        {20000.0f, {11025.0f, 11025.0f, 11025.0f}, {11025.0f, 11025.0f, 11025.0f}},
    };
    for (const edgeCase& c : cases) {
        SCOPED_TRACE(c.frequency);
        psyBandEdges longEdges{};
        psyBandEdges shortEdges{};
        ASSERT_EQ(0, bandEdgesAround(22050, c.frequency, &longEdges, &shortEdges));
        EXPECT_NEAR(c.longEdges.at, longEdges.at, 0.01f);
        EXPECT_NEAR(c.longEdges.below, longEdges.below, 0.01f);
        EXPECT_NEAR(c.longEdges.above, longEdges.above, 0.01f);
        EXPECT_NEAR(c.shortEdges.at, shortEdges.at, 0.01f);
        EXPECT_NEAR(c.shortEdges.below, shortEdges.below, 0.01f);
        EXPECT_NEAR(c.shortEdges.above, shortEdges.above, 0.01f);
    }
    psyBandEdges e{};
    EXPECT_EQ(1, bandEdgesAround(22000, 1000.0f, &e, &e));
}

// The model of one element at 22050 Hz with both its channels.
struct elementRig {
    std::unique_ptr<psyModel> model = std::make_unique<psyModel>();
    std::unique_ptr<psyChannelWork> channel[2] = {std::make_unique<psyChannelWork>(),
                                                  std::make_unique<psyChannelWork>()};
    coreBandwidthControl control{};
    elementRig() {
        model->channel[0] = channel[0].get();
        model->channel[1] = channel[1].get();
        model->bandwidthControl = &control;
    }
};

TEST(PsyConfig, ElementSetUp) {
    const float allowed[3] = {4000, 5000, 6000};
    const int32_t allowedCount = 3;
    const psyDynamicBandwidth off{0, 3000, allowed, &allowedCount};
    const psyDynamicBandwidth on{1, 3000, allowed, &allowedCount};
    struct setUpCase {
        const char* name;
        int32_t coreRate;
        int32_t sbrActive;
        int32_t parametricStereo;
        float bandwidth;
        const psyDynamicBandwidth* dynamic;
        int32_t result;
        int32_t followsPe;
        bool nrgUpAsThrUp;  // energy spreads upwards at 15 dB/Bark: core rate below 22001
    };
    const setUpCase cases[] = {
        {"no settings", 30000, 1, 0, 5000, nullptr, 0, 0, false},
        {"settings switched off", 30000, 1, 0, 5000, &off, 0, 0, false},
        {"switched on without SBR", 18000, 0, 0, 5000, &on, 0, 0, true},
        {"switched on with SBR", 18000, 1, 0, 5000, &on, 0, 1, true},
        {"SBR takes 2500 bit/s", 24000, 1, 0, 5000, nullptr, 0, 0, true},
        {"all of it without SBR", 24000, 0, 0, 5000, nullptr, 0, 0, false},
        {"parametric stereo 2000 more", 26000, 1, 1, 5000, nullptr, 0, 0, true},
        {"without parametric stereo", 26000, 1, 0, 5000, nullptr, 0, 0, false},
        {"bandwidth above half the rate", 24000, 0, 0, 11100, nullptr, 1, 0, false},
    };
    for (const setUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        elementRig rig;
        const psyStreamLayout layout{1, {{1, 0, c.coreRate, 0}, {}}, c.coreRate};
        float bandwidths[1][4] = {{c.bandwidth, c.bandwidth, 0, 0}};
        ASSERT_EQ(c.result, psyElementInit(rig.model.get(), 22050, &layout, 3, bandwidths, c.sbrActive, 0, 0,
                                           c.dynamic, 1, 0, c.parametricStereo));
        EXPECT_EQ(c.followsPe, rig.model->bandwidthFollowsPe);
        if (c.result != 0) continue;
        const psyTuning& longT = rig.model->config[0][0];
        EXPECT_EQ(c.nrgUpAsThrUp, longT.spreadNrgUp[1] == longT.spreadThrUp[1]);
        EXPECT_EQ(1, longT.tnsChannel.active);
        EXPECT_EQ(0, rig.model->config[0][1].tnsMid.active);
        EXPECT_EQ(longT.bandQuietThreshold[5], rig.channel[0]->prevThreshold[5]);
    }
}

TEST(PsyConfig, MonoCoreTnsAboveTheCoreBand) {
    struct monoCoreCase {
        float coreBandwidth;
        float enhBandwidth;
        int32_t channelFilters[2];  // long, short: 0 when fewer than 4 bands lie between the limits
    };
    const monoCoreCase cases[] = {{3000, 9000, {1, 1}}, {5000, 9000, {1, 0}}, {8500, 9000, {0, 0}}};
    for (const monoCoreCase& c : cases) {
        SCOPED_TRACE(c.coreBandwidth);
        elementRig rig;
        const psyStreamLayout layouts[2] = {{1, {{1, 0, 32000, 0}, {}}, 32000}, {1, {{2, 0, 16000, 1}, {}}, 16000}};
        float bandwidths[2][4] = {{c.coreBandwidth, c.coreBandwidth, 0, 0}, {c.enhBandwidth, c.enhBandwidth, 0, 0}};
        ASSERT_EQ(0, psyElementInit(rig.model.get(), 22050, layouts, 3, bandwidths, 1, 0, 0, nullptr, 2, 1, 0));
        for (int32_t type = 0; type < 2; ++type) {
            const psyTuning& t = rig.model->config[0][type];
            EXPECT_EQ(1, t.tnsMid.active);
            EXPECT_EQ(0, t.tnsMid.adaptiveStart);
            EXPECT_LE(t.tnsMid.maxBand, t.bandsBelowCoreLimit);
            EXPECT_EQ(t.bandsBelowCoreLimit, t.tnsChannel.startBand);
            EXPECT_EQ(t.bandsBelowCoreLimit, t.tnsChannel.analysisStartBand);
            EXPECT_EQ(t.swbOffset[t.bandsBelowCoreLimit], t.tnsChannel.startLine);
            EXPECT_EQ(c.channelFilters[type], t.tnsChannel.active);
        }
        EXPECT_EQ(0, rig.model->bandwidthFollowsPe);
    }
}

}  // namespace
