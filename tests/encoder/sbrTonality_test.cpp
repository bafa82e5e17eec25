// SBR tonality analysis: quotas of silence, tones and noise; the patch layout of the
// default tables, a dropped narrow patch and tables that cannot be patched; the
// transient-pending rule.
#include "encoder/sbr/sbrTonality.h"
#include "sbrRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// 32 slots of complex sub-band rows, two earlier slots of look-back included.
struct subbandRows {
    std::vector<float> re = std::vector<float>(48 * 64, 0.0f);
    std::vector<float> im = std::vector<float>(48 * 64, 0.0f);
    std::vector<float*> reRows, imRows;
    subbandRows() {
        for (int32_t r = 0; r < 48; ++r) {
            reRows.push_back(re.data() + r * 64);
            imRows.push_back(im.data() + r * 64);
        }
    }
};

TEST(SbrTonality, QuotasOfSilenceTonesAndNoise) {
    sbrRig rig(1, 0);
    ASSERT_EQ(nullptr, rig.result);
    sbrTonality* t = rig.enc->channel[0]->tonality.get();
    EXPECT_EQ(5, t->estimateCount);
    EXPECT_EQ(3, t->historyBlocks);
    EXPECT_EQ(47, t->quotaBands);
    subbandRows rows;
    sbrTonalityCorrelate(t, rows.reRows.data(), rows.imRows.data());
    for (int32_t r = 3; r < 5; ++r) {
        for (int32_t k = 0; k < t->quotaBands; ++k) {
            EXPECT_EQ(0.0f, t->estimates.quota[r][k]);
            EXPECT_EQ(1, t->estimates.sign[r][k]);
        }
    }
    // A complex tone in band 20, white noise in band 30.
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (int32_t n = 0; n < 48; ++n) {
        rows.reRows[static_cast<std::size_t>(n)][20] = std::cos(0.7f * static_cast<float>(n));
        rows.imRows[static_cast<std::size_t>(n)][20] = std::sin(0.7f * static_cast<float>(n));
        rows.reRows[static_cast<std::size_t>(n)][30] = noise(rng);
        rows.imRows[static_cast<std::size_t>(n)][30] = noise(rng);
    }
    sbrTonalityCorrelate(t, rows.reRows.data(), rows.imRows.data());
    for (int32_t r = 3; r < 5; ++r) {
        EXPECT_GT(t->estimates.quota[r][20], 1000.0f);
        EXPECT_LT(t->estimates.quota[r][30], 1.0f);
        EXPECT_GE(t->estimates.quota[r][30], 0.0f);
    }
    // The earlier rows moved down by two estimates.
    EXPECT_EQ(0.0f, t->estimates.quota[1][20]);
    sbrTonalityCorrelate(t, rows.reRows.data(), rows.imRows.data());
    EXPECT_GT(t->estimates.quota[1][20], 1000.0f);
    EXPECT_GT(t->estimates.bandMean[20], 0.0f);
}

struct patchExpectation {
    int32_t sourceStart, width, targetStart;
};

TEST(SbrTonality, PatchLayouts) {
    sbrRig rig(1, 0);
    sbrTonality* t = rig.enc->channel[0]->tonality.get();
    // The default tables: k0 = kx = 14, k2 = 47.
    const patchExpectation defaults[] = {{2, 12, 14}, {4, 10, 26}, {2, 11, 36}};
    ASSERT_EQ(3, t->patchCount);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(defaults[i].sourceStart, t->patch[i].sourceStart) << i;
        EXPECT_EQ(defaults[i].sourceStart + defaults[i].width, t->patch[i].sourceEnd) << i;
        EXPECT_EQ(defaults[i].width, t->patch[i].width) << i;
        EXPECT_EQ(defaults[i].targetStart, t->patch[i].targetStart) << i;
    }
    for (int32_t k = 0; k < 14; ++k) EXPECT_EQ(k, t->estimates.sourceBand[k]);
    EXPECT_EQ(2, t->estimates.sourceBand[14]);
    EXPECT_EQ(13, t->estimates.sourceBand[25]);
    EXPECT_EQ(4, t->estimates.sourceBand[26]);
    EXPECT_EQ(2, t->estimates.sourceBand[36]);
    EXPECT_EQ(12, t->estimates.sourceBand[46]);
    EXPECT_EQ(-1, t->estimates.sourceBand[47]);

    // Linear borders 8..22: the third patch would be two bands wide and is dropped.
    std::vector<int32_t> linear;
    for (int32_t k = 8; k <= 22; ++k) linear.push_back(k);
    ASSERT_EQ(nullptr, sbrPatchLayout(t, 2, 8, linear.data(), 14, 344.53125f));
    EXPECT_EQ(2, t->patchCount);
    EXPECT_EQ(7, t->estimates.sourceBand[19]);
    EXPECT_EQ(-1, t->estimates.sourceBand[20]);
    EXPECT_EQ(-1, t->estimates.sourceBand[21]);

    // Borders 4, 5, 20: after one band the source range offers no further border, so the
    // layout stops making progress; it fails instead of looping.
    const int32_t stuck[] = {4, 5, 20};
    EXPECT_EQ(&genericError, sbrPatchLayout(t, 2, 4, stuck, 2, 344.53125f));
}

TEST(SbrTonality, TransientNearTheGridsEndCountsForTheNextFrame) {
    struct flagCase {
        const char* what;
        int32_t pendingBefore, flag, position;
        int32_t frameFlag, pendingAfter;
    };
    // The grid's last border is 16; a transient counts here when position + 4 < 16.
    const flagCase cases[] = {
        {"no transient", 0, 0, 5, 0, 0},
        {"well inside", 0, 1, 11, 1, 0},
        {"reaches the last border", 0, 1, 12, 0, 1},
        {"pending: this frame, nothing new", 1, 0, 0, 1, 0},
        {"pending and another near the end", 1, 1, 13, 1, 1},
        {"pending and one inside", 1, 1, 3, 1, 0},
    };
    sbrRig rig(1, 0);
    sbrTonality* t = rig.enc->channel[0]->tonality.get();
    for (const flagCase& c : cases) {
        t->transientPending = c.pendingBefore;
        EXPECT_EQ(c.frameFlag, sbrTonalityFrameFlag(t, c.position, c.flag, 16)) << c.what;
        EXPECT_EQ(c.pendingAfter, t->transientPending) << c.what;
    }
}

}  // namespace
