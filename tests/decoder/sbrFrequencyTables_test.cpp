// The decoder's SBR band tables against the encoder's for every header at 44100 Hz, the
// documented start, stop and linear cases, and limiter tables of typical patches.
#include "decoder/sbrFrequencyTables.h"
#include "encoder/sbr/sbrBandTables.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The n + 1 borders of a table of n bands.
std::vector<int32_t> borders(const int32_t* table, int32_t bands) { return {table, table + bands + 1}; }

// Runs all 65536 combinations of the six header fields through both implementations. They must
// agree on which headers are refused as well as on the borders of the accepted ones.
TEST(SbrFrequencyTables, EveryHeaderAt44100MatchesTheEncoder) {
    int32_t accepted = 0;
    for (int32_t start = 0; start < 16; ++start)
        for (int32_t stop = 0; stop < 16; ++stop)
            for (int32_t scale = 0; scale < 4; ++scale)
                for (int32_t alter = 0; alter < 2; ++alter)
                    for (int32_t xover = 0; xover < 8; ++xover)
                        for (int32_t noise = 0; noise < 4; ++noise) {
                            sbrHeaderData sent{};
                            sent.startFreq = start;
                            sent.stopFreq = stop;
                            sent.freqScale = scale;
                            sent.alterScale = alter;
                            sent.xoverBand = xover;
                            sent.noiseBands = noise;
                            sbrBandTables expected{};
                            // The two sides signal success differently: the encoder returns a null
                            // pointer, the decoder true.
                            const bool encoderTakes = sbrUpdateBandTables(&expected, &sent, 44100, 0, 1) == nullptr;
                            SbrHeader h;
                            h.bs_start_freq = start;
                            h.bs_stop_freq = stop;
                            h.bs_freq_scale = scale;
                            h.bs_alter_scale = alter;
                            h.bs_xover_band = xover;
                            h.bs_noise_bands = noise;
                            h.reset = 1;
                            SbrFrequencyTables t;
                            const bool decoderTakes = resetSbrFrequencyTables(&t, &h, 64, 44100);
                            const std::string what = "start " + std::to_string(start) + " stop " +
                                                     std::to_string(stop) + " scale " + std::to_string(scale) +
                                                     " alter " + std::to_string(alter) + " xover " +
                                                     std::to_string(xover) + " noise " + std::to_string(noise);
                            ASSERT_EQ(encoderTakes, decoderTakes) << what;
                            // Both sides refused this header, so there are no finished tables to
                            // compare.
                            if (!decoderTakes) continue;
                            ++accepted;
                            // Each list holds all n + 1 borders, so a differing band count fails
                            // the comparison just as a differing border does.
                            const std::pair<std::vector<int32_t>, std::vector<int32_t>> tables[] = {
                                {borders(expected.masterTable, expected.masterBands), borders(t.master, t.masterBands)},
                                {borders(expected.highTable, expected.highBands), borders(t.high, t.highBands)},
                                {borders(expected.lowTable, expected.lowBands), borders(t.low, t.lowBands)},
                                {borders(expected.noiseTable, expected.noiseBandCount), borders(t.noise, t.noiseBands)},
                            };
                            for (const auto& [encoderTable, decoderTable] : tables)
                                ASSERT_EQ(encoderTable, decoderTable) << what;
                            // The test leaves this header field unset; after the reset it has to
                            // agree with the noise table, since frame decoding takes its count
                            // from the header.
                            ASSERT_EQ(t.noiseBands, h.noiseBandCount) << what;
                        }
    // Without this, two sides that refused every header would pass with no table compared.
    EXPECT_GT(accepted, 1000);
}

TEST(SbrFrequencyTables, StartStopAndLinearCases) {
    struct startStopCase {
        const char* what;
        int32_t start, stop, scale, alter, noise;
        bool ok;
        int32_t k0, k2;
    };
    // A k2 of 0 means that the stop band is not checked. Stop 15 gives three times k0: 3 * 14 =
    // 42, while 3 * 25 = 75 is held at 64. The refused case still expects k0 and k2, so both are
    // set before the span of 64 - 25 = 39 is rejected.
    const startStopCase cases[] = {
        {"start 5", 5, 0, 2, 1, 2, true, 14, 0},
        {"stop 15 at k0 14", 5, 15, 2, 1, 2, true, 14, 42},
        {"stop 15 at k0 25 spans 39", 13, 15, 2, 1, 2, false, 25, 64},
        {"linear, single width, odd range", 5, 15, 0, 0, 0, true, 14, 42},
    };
    for (const startStopCase& c : cases) {
        SbrHeader h;
        h.bs_start_freq = c.start;
        h.bs_stop_freq = c.stop;
        h.bs_freq_scale = c.scale;
        h.bs_alter_scale = c.alter;
        h.bs_noise_bands = c.noise;
        SbrFrequencyTables t;
        EXPECT_EQ(c.ok, findSbrStartStop(&t, h, 44100)) << c.what;
        EXPECT_EQ(c.k0, t.k0) << c.what;
        if (c.k2) {
            EXPECT_EQ(c.k2, t.k2) << c.what;
        }
    }
    // A linear range of 21 bands of width 1: 20 bands, the last one 2 wide.
    SbrHeader h;
    h.bs_freq_scale = 0;
    h.bs_alter_scale = 0;
    h.bs_noise_bands = 0;
    SbrFrequencyTables t;
    // The range is set by hand, without findSbrStartStop, to get an odd width of 31 - 10 = 21.
    t.k0 = 10;
    t.k2 = 31;
    ASSERT_TRUE(buildMasterTable(&t, h));
    EXPECT_EQ(20, t.masterBands);
    // The band count is rounded down to an even 20. Borders rise by one up to 10 + 19 = 29, and
    // the left-over QMF band widens the last band to 29..31.
    EXPECT_EQ(29, t.master[19]);
    EXPECT_EQ(31, t.master[20]);
    // Derives the other tables from the master table just built, so it has to come second. The
    // single noise band must span the whole range from kx to top.
    ASSERT_TRUE(buildSbrDerivedTables(&t, &h, 64));
    EXPECT_EQ(1, t.noiseBands) << "noise bands 0: one band";
    EXPECT_EQ(t.kx, t.noise[0]);
    EXPECT_EQ(t.top, t.noise[1]);
}

// Limiter borders count from kx, so top 38 appears as 22 and a patch start of 28 as 12. Patch
// starts join the low table's borders, and borders too close together are then thinned out.
TEST(SbrFrequencyTables, LimiterTables) {
    SbrFrequencyTables t;
    // Low table 16, 18, ..., 32, 35, 38: kx 16, H 38; patches start at kx and further up.
    const int32_t low[] = {16, 18, 20, 22, 24, 26, 28, 30, 32, 35, 38};
    std::copy(std::begin(low), std::end(low), t.low);
    t.lowBands = 10;
    t.kx = 16;
    t.top = 38;
    struct limiterCase {
        const char* what;
        std::vector<int32_t> patches;
        int32_t limiterBands;
        std::vector<int32_t> expected;
    };
    // At 3 bands per octave, 18 stays because 3 * log2(18/16) is 0.51, but 20 goes because its
    // distance from 18 is 0.46. A patch border outlasts an ordinary one: 26 lies 0.47 below the
    // patch start 29 and is dropped, although it stays as 10 when the patch starts at 30. The top
    // acts likewise and removes 35.
    const limiterCase cases[] = {
        {"one band", {16}, 0, {0, 22}},
        {"two patches, 1.2 bands per octave", {16, 28}, 1, {0, 12, 22}},
        {"two patches, 3 bands per octave", {16, 30}, 3, {0, 2, 6, 10, 14, 22}},
        {"adjacent patch borders both stay", {16, 29, 30}, 3, {0, 2, 6, 13, 14, 22}},
    };
    for (const limiterCase& c : cases) {
        // All cases share one table object, so each call has to rebuild the limiter table without
        // traces of the case before.
        ASSERT_TRUE(buildLimiterTable(&t, c.patches.data(), static_cast<int32_t>(c.patches.size()), c.limiterBands))
            << c.what;
        EXPECT_EQ(c.expected, std::vector<int32_t>(t.limiter, t.limiter + t.limiterBands + 1)) << c.what;
    }
}

}  // namespace
