// The SBR HF generator: patches of known master tables, the chirp row by crossover, the
// chirp factors across frames, whitening of a tonal low band, the bands it may write and the
// low rows it keeps for the next frame; and master tables on which patching cannot end.
#include "decoder/sbr/sbrHfGenerator.h"

#include "decoder/sbr/sbrChirpTable.h"

#include "sbrSlotRows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

const std::vector<int32_t> masterBorders = {14, 16, 18, 20, 22, 24, 26, 29, 32, 35, 38, 42, 46, 50, 55, 60};
const int32_t noiseBorders[] = {20, 35, 60};

std::unique_ptr<SbrHfGenerator> makeGenerator(int32_t coupling, int32_t kx = 20, int32_t outputRate = 44100) {
    std::unique_ptr<SbrHfGenerator> g;
    EXPECT_EQ(nullptr, createSbrHfGenerator(g, initSbrConfig(0), coupling, kx, masterBorders.data(),
                                            int32_t(masterBorders.size()) - 1, 64, 0, 32, noiseBorders, 2,
                                            outputRate));
    return g;
}

std::vector<std::vector<int32_t>> patchesOf(const SbrHfGenerator& g) {
    std::vector<std::vector<int32_t>> out;
    for (int32_t i = 0; i < g.patchCount; ++i) {
        const SbrPatch& p = g.patches[i];
        out.push_back({p.sourceStart, p.sourceEnd, p.targetStart, p.shift, p.bands});
    }
    return out;
}

// A frame of one FIXFIX envelope over 16 SBR slots, two noise bands in the given modes.
SbrFrameData frameWithModes(int32_t mode0, int32_t mode1) {
    SbrFrameData d;
    d.grid = sbrTestGrid({0, 16}, -1);
    d.noiseBands = 2;
    d.invfBands = 2;
    d.invfMode[0] = mode0;
    d.invfMode[1] = mode1;
    return d;
}

TEST(SbrHfGenerator, PatchesOfTheMasterTableByCouplingWord) {
    // Sources end below k0 without coupling (goalSb 46 at 44100 Hz ends the first run of
    // patches at 46), and may reach k_x with it.
    EXPECT_EQ((std::vector<std::vector<int32_t>>{
                  {8, 14, 20, 12, 6}, {2, 14, 26, 24, 12}, {6, 14, 38, 32, 8}, {4, 13, 46, 42, 9}, {9, 14, 55, 46, 5}}),
              patchesOf(*makeGenerator(0)));
    EXPECT_EQ((std::vector<std::vector<int32_t>>{{2, 20, 20, 18, 18}, {12, 20, 38, 26, 8}, {6, 20, 46, 40, 14}}),
              patchesOf(*makeGenerator(1)));
    const auto g = makeGenerator(0);
    EXPECT_EQ(2, g->lowestSource);
    EXPECT_EQ(14, g->highestSourceEnd);
    EXPECT_EQ(60, g->highestTargetEnd);
    EXPECT_EQ(35, g->noiseUpperBorders[0]);
    EXPECT_EQ(60, g->noiseUpperBorders[1]);
}

TEST(SbrHfGenerator, ChirpRowFollowsTheCrossover) {
    struct Case {
        int32_t kx, rate, row;
    };
    // f = trunc(k_x rate / 128): 4823, 5857, 6201, 6890 (row 3 from 6500), 7924, 11025 Hz.
    const Case cases[] = {{14, 44100, 0}, {17, 44100, 1}, {18, 44100, 2}, {20, 44100, 3},
                          {23, 44100, 5}, {32, 44100, 8}, {20, 48000, 5}};
    for (const Case& c : cases) {
        const auto g = makeGenerator(0, c.kx, c.rate);
        ASSERT_NE(nullptr, g) << c.kx;
        EXPECT_EQ(c.row, g->chirpRowIndex) << c.kx << " at " << c.rate;
        EXPECT_EQ(&sbrChirpTable[c.row], g->chirpRow);
    }
}

TEST(SbrHfGenerator, ChirpFactorsOfTheModesAndTheirSmoothing) {
    struct Transition {
        int32_t mode, previous;
        float chirp;
    };
    const SbrChirpRow& row = sbrChirpTable[3];
    const Transition transitions[] = {{1, 0, 0.6f},  {1, 1, 0.75f}, {1, 2, 0.75f}, {1, 3, 0.75f},
                                      {0, 1, 0.6f},  {0, 0, 0.0f},  {0, 2, 0.0f},  {0, 3, 0.0f},
                                      {2, 0, 0.9f},  {2, 3, 0.9f},  {3, 0, 0.98f}, {3, 1, 0.98f}};
    for (const Transition& t : transitions)
        EXPECT_FLOAT_EQ(t.chirp, sbrChirpFactor(t.mode, t.previous, row, 0.0f, 0)) << t.mode << " after " << t.previous;
    EXPECT_FLOAT_EQ(0.5f, sbrChirpFactor(0, 0, row, 0.5f, 0));

    // Frame by frame in noise band 0: a rise takes 29/32 of the new value, a fall 3/4 of the
    // old one, and values below 1/64 end at 0; noise band 1 holds mode 3 and settles below
    // the ceiling.
    struct Step {
        int32_t mode;
        float chirp;
    };
    const Step steps[] = {{1, 0.54375f}, {0, 0.5947266f}, {0, 0.1486816f}, {0, 0.0371704f}, {0, 0.0f}, {2, 0.815625f}};
    const auto g = makeGenerator(0);
    SbrSlotRows rows(40, 2);
    int32_t previousMode = 0;
    float band1 = 0.0f;
    for (const Step& s : steps) {
        SbrFrameData d = frameWithModes(s.mode, 3);
        d.previousInvfMode[0] = previousMode;
        d.previousInvfMode[1] = 3;
        generateSbrHighBand(rows.reAt(), rows.imAt(), 2, &d, g.get(), 20);
        band1 = 0.90625f * 0.98f + 0.09375f * band1;
        EXPECT_NEAR(s.chirp, g->chirp[0], 1e-6f) << s.mode;
        EXPECT_NEAR(band1, g->chirp[1], 1e-6f);
        EXPECT_EQ(s.mode, d.previousInvfMode[0]);
        previousMode = s.mode;
    }
    // An override of 1 is held at the ceiling.
    SbrConfig config = initSbrConfig(0);
    config.chirpOverride = 1.0f;
    std::unique_ptr<SbrHfGenerator> overridden;
    ASSERT_EQ(nullptr, createSbrHfGenerator(overridden, config, 0, 20, masterBorders.data(), 15, 64, 0, 32,
                                            noiseBorders, 2, 44100));
    for (int32_t frame = 0; frame < 40; ++frame) {
        SbrFrameData d = frameWithModes(0, 0);
        generateSbrHighBand(rows.reAt(), rows.imAt(), 2, &d, overridden.get(), 20);
    }
    EXPECT_FLOAT_EQ(0.99609375f, overridden->chirp[0]);
}

// A low band that follows x[n] = 0.9 e^{i 0.7} x[n-1] + white noise: with strong inverse
// filtering the copy keeps little more than the noise (1 - 0.81 of the power); without it
// the copy is exact. Silence stays silence (no 0/0 in the predictor).
TEST(SbrHfGenerator, InverseFilteringWhitensATonalBand) {
    constexpr int32_t source = 10, target = 22;  // patch 1 of the coupling-0 table: shift 12
    struct Case {
        int32_t mode;
        bool silent;
        float minRatio, maxRatio;
    };
    const Case cases[] = {{0, false, 1.0f, 1.0f}, {3, false, 0.15f, 0.3f}, {3, true, 0.0f, 0.0f}};
    for (const Case& c : cases) {
        const auto g = makeGenerator(0);
        SbrSlotRows rows(40, 2);
        std::mt19937 gen(5);
        std::normal_distribution<float> white(0.0f, 1.0f);
        const std::complex<float> pole = std::polar(0.9f, 0.7f);
        float inputPower = 0.0f, outputPower = 0.0f;
        for (int32_t frame = 0; frame < 8; ++frame) {
            std::complex<float> x = 0.0f;
            for (int32_t l = -2; l < 38; ++l) {
                x = pole * x + std::complex<float>(white(gen), white(gen));
                rows.reOf(l, source) = c.silent ? 0.0f : x.real();
                rows.imOf(l, source) = c.silent ? 0.0f : x.imag();
            }
            SbrFrameData d = frameWithModes(c.mode, c.mode);
            d.previousInvfMode[0] = d.previousInvfMode[1] = c.mode;
            generateSbrHighBand(rows.reAt(), rows.imAt(), 2, &d, g.get(), 20);
            if (frame < 4) continue;  // the chirp settles
            for (int32_t l = 0; l < 32; ++l) {
                inputPower += std::norm(std::complex<float>(rows.reOf(l, source), rows.imOf(l, source)));
                const std::complex<float> y(rows.reOf(l, target), rows.imOf(l, target));
                ASSERT_TRUE(std::isfinite(y.real()) && std::isfinite(y.imag()));
                outputPower += std::norm(y);
            }
        }
        if (c.silent) {
            EXPECT_EQ(0.0f, outputPower);
            continue;
        }
        EXPECT_GE(outputPower / inputPower, c.minRatio * 0.999f) << c.mode;
        EXPECT_LE(outputPower / inputPower, c.maxRatio * 1.001f) << c.mode;
    }
}

// Bands below the coded band limit keep what they held; bands from the highest target end
// up are cleared over the frame's slots; the two rows before the frame get back the low
// bands they had after the previous frame's generation.
TEST(SbrHfGenerator, WritesOnlyFromTheCodedBandLimitAndKeepsTheLastLowRows) {
    constexpr int32_t limit = 26;
    const auto g = makeGenerator(0);
    SbrSlotRows rows(40, 2);
    rows.fillNoise(0, 64, 1.0f, 7);
    const SbrSlotRows before = rows;
    SbrFrameData d = frameWithModes(2, 2);
    generateSbrHighBand(rows.reAt(), rows.imAt(), 2, &d, g.get(), limit);
    for (int32_t l = 0; l < 32; ++l) {
        for (int32_t k = 0; k < limit; ++k) ASSERT_EQ(before.re[size_t(64 * (l + 2) + k)], rows.reOf(l, k)) << l;
        for (int32_t k = limit; k < 60; ++k) ASSERT_NE(before.re[size_t(64 * (l + 2) + k)], rows.reOf(l, k)) << l;
        for (int32_t k = 60; k < 64; ++k) ASSERT_EQ(0.0f, rows.imOf(l, k)) << l;
    }
    std::vector<float> kept;
    for (int32_t l : {30, 31})
        for (int32_t k = 0; k < 32; ++k) kept.push_back(rows.reOf(l, k));
    for (int32_t l : {-2, -1})
        for (int32_t k = 0; k < 64; ++k) rows.reOf(l, k) = 99.0f;
    generateSbrHighBand(rows.reAt(), rows.imAt(), 2, &d, g.get(), limit);
    std::vector<float> restored;
    for (int32_t l : {-2, -1})
        for (int32_t k = 0; k < 32; ++k) restored.push_back(rows.reOf(l, k));
    EXPECT_EQ(kept, restored);
}

// Where the master table leaves a gap above the patched range that no step can bridge,
// the construction fails instead of repeating the same step for ever; one step without a
// band that the next one bridges is no failure.
TEST(SbrHfGenerator, PatchingThatCannotProceedFails) {
    SbrPatch patches[SBR_MAX_PATCHES];
    const int32_t gap[] = {10, 11, 40};
    EXPECT_EQ(-1, buildSbrPatches(gap, 2, 1, 10, 40, 46, 1, patches));
    const int32_t bridged[] = {12, 48, 50, 52, 54, 56, 60};
    ASSERT_EQ(2, buildSbrPatches(bridged, 6, 1, 12, 60, 46, 36, patches));
    EXPECT_EQ(48, patches[0].targetStart);
    EXPECT_EQ(8, patches[0].bands);
    EXPECT_EQ(56, patches[1].targetStart);

    std::unique_ptr<SbrHfGenerator> g;
    EXPECT_NE(nullptr, createSbrHfGenerator(g, initSbrConfig(0), 0, 11, gap, 2, 64, 0, 32, noiseBorders, 1, 44100));
    EXPECT_EQ(nullptr, g);
    const auto made = makeGenerator(0);
    EXPECT_NE(nullptr, resetSbrHfGenerator(made.get(), 0, 11, gap, 2, noiseBorders, 1, 44100));
}

TEST(SbrHfGenerator, CreationRefusals) {
    struct Case {
        int32_t configWord, mode, sourceOffset;
    };
    // The configuration word must give 2; mode 0 only; k0 - A must exceed 3 (k0 is 14).
    const Case cases[] = {{60, 0, 1}, {40, 1, 1}, {40, 0, 11}};
    for (const Case& c : cases) {
        SbrConfig config = initSbrConfig(0);
        config.hfConfigWord = c.configWord;
        config.hfSourceOffset = c.sourceOffset;
        std::unique_ptr<SbrHfGenerator> g;
        EXPECT_NE(nullptr, createSbrHfGenerator(g, config, 0, 20, masterBorders.data(), 15, 64, c.mode, 32,
                                                noiseBorders, 2, 44100));
        EXPECT_EQ(nullptr, g);
    }
}

}  // namespace
