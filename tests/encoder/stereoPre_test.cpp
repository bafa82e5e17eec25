// Stereo pre-processing: when a state exists, how the weight follows balance and demand,
// and the limits on the attenuation and on its movement per frame.
#include "encoder/psy/stereoPre.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// A layout of one element, with two channels for a pair and one for any other kind. The rest of
// the encoder's layout stays zero.
ruqcEncLayout pairLayout(int32_t frameBits, int32_t kind) {
    ruqcEncLayout layout{};
    layout.elementCount = 1;
    layout.codedChannels = kind == ELEMENT_PAIR ? 2 : 1;
    layout.element[0] = {layout.codedChannels, 0, 1, 1.0f, 0, 0, kind, 0};
    layout.frameBits = frameBits;
    return layout;
}

}  // namespace

// The limit moves with the sampling rate: at 22050 Hz a pair gets a state at 59999 bit/s but not
// at 60000, at 32000 Hz at 119999 but not at 120000. Going without a state is no error: the call
// returns 0 and leaves the pointer null.
TEST(StereoPre, StateOnlyForPairsBelowTheRateLimit) {
    struct createCase {
        int32_t enabled, sampleRate, totalRate, kind;
        bool state;
    };
    const createCase cases[] = {
        {1, 22050, 48000, ELEMENT_PAIR, true},    {0, 22050, 48000, ELEMENT_PAIR, false},
        {1, 22050, 48000, ELEMENT_SINGLE, false}, {1, 22050, 59999, ELEMENT_PAIR, true},
        {1, 22050, 60000, ELEMENT_PAIR, false},   {1, 32000, 119999, ELEMENT_PAIR, true},
        {1, 32000, 120000, ELEMENT_PAIR, false},
    };
    for (const createCase& c : cases) {
        std::unique_ptr<stereoPre> pre;
        EXPECT_EQ(stereoPreCreate(c.enabled, &pre, c.sampleRate, c.totalRate, 1.0f, pairLayout(2224, c.kind), 0), 0);
        EXPECT_EQ(pre != nullptr, c.state) << c.totalRate << " " << c.kind;
    }
}

// Random programme statistics frame after frame: the attenuation never exceeds 12 dB and
// never rises by more than 5 steps up; where the balance limit does not bind it never
// falls by more than 5 steps down. The channels are mixed by exactly W.
TEST(StereoPre, AttenuationStaysWithinItsLimits) {
    for (const int32_t monoCore : {0, 1}) {
        std::unique_ptr<stereoPre> pre;
        ASSERT_EQ(stereoPreCreate(1, &pre, 22050, 32000, 1.0f, pairLayout(1488, ELEMENT_PAIR), monoCore), 0);
        // A reference into the state that pre owns, so the statistics set here are what
        // stereoPreProcess reads.
        stereoPreElement& st = *pre->element[0];
        std::mt19937 rng(uint32_t(9 + monoCore));
        std::uniform_real_distribution<float> level(0.0f, 9.0f);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        int32_t moved = 0;
        for (int32_t frame = 0; frame < 3000; ++frame) {
            // Energies from 1 to 1e9, so the channels may lie up to 90 dB apart.
            st.energy1 = std::pow(10.0f, level(rng));
            st.energy2 = std::pow(10.0f, level(rng));
            st.midEnergy = unit(rng) * (st.energy1 + st.energy2) * 0.5f;
            st.sideEnergy = unit(rng) * (st.energy1 + st.energy2) * 0.5f;
            // Demand and balance are replaced in each frame, while the attenuation is left as the
            // last call set it; its movement is what the limits apply to.
            st.smoothedDemand = 20000.0f * unit(rng);
            st.smoothedBalance = unit(rng);
            const float before = st.attenuation;
            std::vector<float> x1 = {1.0f, 0.5f};
            std::vector<float> x2 = {-1.0f, 0.25f};
            float w = 0.0f;
            ASSERT_EQ(stereoPreProcess(x1.data(), x2.data(), 1, pre.get(), &st, 2, &w), 0);
            EXPECT_LE(st.attenuation, 12.0f);
            EXPECT_GE(st.attenuation, 0.0f);
            EXPECT_LE(st.attenuation - before, 5.0f * st.stepUp + 1e-4f);
            // At the balance limit the attenuation may have been pulled down at once, so the limit
            // on falling is checked only below it.
            if (st.attenuation < st.balanceLimit) {
                EXPECT_LE(before - st.attenuation, 5.0f * st.stepDown + 1e-4f);
            }
            // The weight is the attenuation as an amplitude factor: 0 dB gives 1, and the largest
            // attenuation, 12 dB, about 0.25.
            EXPECT_FLOAT_EQ(w, std::pow(10.0f, -0.05f * st.attenuation));
            // Each output is (1 + W) / 2 of its own channel and (1 - W) / 2 of the other. From 1
            // and -1 at W = 0.5 the first becomes 0.75 - 0.25 = 0.5: the sum stays and the
            // difference shrinks by W.
            EXPECT_NEAR(x1[0], (w + 1.0f) / 2.0f - (1.0f - w) / 2.0f, 1e-6f);
            EXPECT_NEAR(x1[0] + x2[0], 0.0f, 1e-6f);  // mixing keeps the sum
            moved += std::fabs(st.attenuation - before) > 0.01f ? 1 : 0;
        }
        // An attenuation that stood still would satisfy all the limits, so it has to move in more
        // than 100 of the 3000 frames.
        EXPECT_GT(moved, 100);
    }
}

// One silent channel drives the balance limit, and with it the attenuation, to 0: W = 1.
TEST(StereoPre, SilentChannelLeavesThePairUnmixed) {
    std::unique_ptr<stereoPre> pre;
    ASSERT_EQ(stereoPreCreate(1, &pre, 22050, 24000, 1.0f, pairLayout(1100, ELEMENT_PAIR), 0), 0);
    stereoPreElement& st = *pre->element[0];
    // The start value must lie above 0, or reaching 0 at the end would show nothing.
    EXPECT_GT(st.attenuation, 0.0f);
    float w = 0.0f;
    for (int32_t frame = 0; frame < 60; ++frame) {
        st.energy1 = 1e8f;
        st.energy2 = 0.0f;
        // A quarter of the sounding channel's energy each, as half the sum and half the difference
        // with silence have.
        st.midEnergy = st.sideEnergy = 0.25e8f;
        float a = 1.0f;
        float b = 0.0f;
        stereoPreProcess(&a, &b, 1, pre.get(), &st, 1, &w);
    }
    EXPECT_NEAR(w, 1.0f, 1e-4f);
    EXPECT_NEAR(st.attenuation, 0.0f, 1e-3f);
}

TEST(StereoPre, UpdateTakesTheFrameStatistics) {
    std::unique_ptr<stereoPre> pre;
    ASSERT_EQ(stereoPreCreate(1, &pre, 22050, 48000, 1.0f, pairLayout(2224, ELEMENT_PAIR), 0), 0);
    stereoPreElement& st = *pre->element[0];
    psyChannelResult a{};
    psyChannelResult b{};
    a.totalEnergy = 10.0f;
    b.totalEnergy = 20.0f;
    a.totalEnergyMs = 3.0f;
    b.totalEnergyMs = 4.0f;
    quantOutElement coded{};
    coded.peUsed = 1000.0f;
    st.attenuation = 9.0f;
    stereoPreUpdate(a, b, coded, pre.get(), &st, 2.0f, 0.5f);
    EXPECT_EQ(st.energy1, 10.0f);
    EXPECT_EQ(st.energy2, 20.0f);
    EXPECT_EQ(st.midEnergy, 3.0f);
    EXPECT_EQ(st.sideEnergy, 4.0f);
    // Nine tenths of the starting 7000 and one tenth of the frame's 1000 weighted by 2: 6300 + 200
    // = 6500.
    EXPECT_FLOAT_EQ(st.smoothedDemand, 0.9f * 7000.0f + 0.1f * 1000.0f * 2.0f);
    // The balance is smoothed alike from its starting 0.3: 0.27 + 0.05 = 0.32.
    EXPECT_FLOAT_EQ(st.smoothedBalance, 0.9f * 0.3f + 0.05f);
}
