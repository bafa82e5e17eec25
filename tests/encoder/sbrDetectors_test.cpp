// The SBR detectors: inverse-filtering regions with hysteresis and bands above the stop band,
// the noise floor of silence, and a high-band tone the low band lacks.
#include "encoder/sbr/sbrInvf.h"
#include "encoder/sbr/sbrNoiseFloor.h"
#include "sbrRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int32_t NOISE_TABLE[] = {14, 18, 28, 47};

// Estimates whose high band (14..46) has quota `high` and whose source bands (2..13) have
// quota `patched`, with block energy 1.
sbrEstimates flatEstimates(float high, float patched) {
    sbrEstimates est{};
    for (int32_t r = 0; r < SBR_MAX_ESTIMATES; ++r) {
        est.blockEnergy[r] = 1.0f;
        for (int32_t k = 0; k < SBR_QMF_MAX_BANDS; ++k) est.quota[r][k] = k >= 14 ? high : patched;
    }
    for (int32_t k = 0; k < SBR_QMF_MAX_BANDS; ++k) est.sourceBand[k] = k < 14 ? k : 2 + (k - 14) % 12;
    return est;
}

// The quota whose detector scale (3 log2) gives db.
float quotaAt(float db) { return std::exp2(db / 3.0f); }

TEST(SbrInvf, RegionsThresholdsAndHysteresis) {
    const float thresholds[4] = {1.0f, 10.0f, 14.0f, 19.0f};
    struct regionCase {
        float x;
        int32_t region;
    };
    const regionCase cases[] = {{0.99f, 0}, {1.0f, 1}, {9.99f, 1}, {10.0f, 2}, {18.9f, 3}, {19.0f, 4}, {50.0f, 4}};
    for (const regionCase& c : cases) EXPECT_EQ(c.region, sbrInvfRegion(c.x, thresholds, 4)) << c.x;

    // High band below 0 dB (region 0), energy at 0 dB (no offset): the level is the
    // matrix entry of the patched region, 2 in region 1 and 3 in region 2.
    struct step {
        float patchedDb;
        int32_t level;
    };
    const step steps[] = {
        {5.0f, 2},
        {10.5f, 2},   // half a step above the upper threshold: stays in region 1
        {11.2f, 3},   // beyond the full step: region 2
        {9.5f, 3},    // half a step below the threshold on the way down: stays
        {8.8f, 2},
    };
    std::unique_ptr<sbrInvfDetector> d;
    ASSERT_EQ(nullptr, sbrInvfCreate(&d, 0, NOISE_TABLE, 3, 0));
    for (const step& s : steps) {
        const sbrEstimates est = flatEstimates(0.5f, quotaAt(s.patchedDb));
        int32_t levels[5] = {};
        for (int32_t frame = 0; frame < 3; ++frame) sbrInvfDetect(d.get(), &est, 0, 2, 64, 0, levels);
        for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(s.level, levels[i]) << s.patchedDb << " dB, band " << i;
    }
    // The same through the transient matrix.
    int32_t levels[5] = {};
    const sbrEstimates est = flatEstimates(0.5f, quotaAt(5.0f));
    for (int32_t frame = 0; frame < 3; ++frame) sbrInvfDetect(d.get(), &est, 0, 2, 64, 1, levels);
    EXPECT_EQ(1, levels[0]);

    EXPECT_EQ(&genericError, sbrInvfCreate(&d, 1, NOISE_TABLE, 3, 0));
}

TEST(SbrInvf, BandsAtTheStopBandCopyTheirNeighbour) {
    std::unique_ptr<sbrInvfDetector> d;
    ASSERT_EQ(nullptr, sbrInvfCreate(&d, 0, NOISE_TABLE, 3, 0));
    const sbrEstimates est = flatEstimates(0.5f, quotaAt(11.2f));
    struct stopCase {
        int32_t stop;
        int32_t levels[3];
    };
    const stopCase cases[] = {
        {15, {2, 2, 2}},   // every band starts at or above stop - 1: 2, then the neighbour's
        {29, {3, 3, 3}},   // the last band copies band 1
    };
    for (const stopCase& c : cases) {
        int32_t levels[5] = {};
        for (int32_t frame = 0; frame < 3; ++frame) sbrInvfDetect(d.get(), &est, 0, 2, c.stop, 0, levels);
        for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(c.levels[i], levels[i]) << "stop " << c.stop << " band " << i;
    }
    EXPECT_EQ(0.0f, d->band[2].history[0][2]) << "a skipped band keeps its histories";
}

TEST(SbrNoiseFloor, SilenceGivesTheStandInLevel) {
    const int32_t factors[5] = {};
    std::unique_ptr<sbrNoiseFloorEstimator> n;
    ASSERT_EQ(nullptr, sbrNoiseCreate(&n, 6, NOISE_TABLE, 3, 2, factors, 16, 0, 0));
    EXPECT_FLOAT_EQ(4.0f, n->levelLimit);
    EXPECT_FLOAT_EQ(0.25f, n->weight);
    const sbrEstimates est = flatEstimates(0.0f, 0.0f);
    sbrFrameInfo info{};
    info.envelopes = 2;
    info.noiseEnvelopes = 2;
    float levels[10] = {};
    const int32_t invf[5] = {};
    sbrNoiseEstimate(n.get(), &info, levels, &est, 0, 0, 64, 1, invf);
    for (int32_t i = 0; i < 6; ++i) EXPECT_NEAR(6.0 + std::log2(101.593666), levels[i], 1e-4) << i;

    const int32_t loud[5] = {3, 3, 3, 3, 3};
    ASSERT_EQ(nullptr, sbrNoiseCreate(&n, 6, NOISE_TABLE, 3, 2, loud, 16, 0, 0));
    sbrNoiseEstimate(n.get(), &info, levels, &est, 0, 0, 64, 1, invf);
    EXPECT_NEAR(5.0 + std::log2(101.593666), levels[0], 1e-4) << "a band factor of 2";
    EXPECT_EQ(&genericError, sbrNoiseCreate(&n, 6, NOISE_TABLE, 6, 2, factors, 16, 0, 0));
}

// A steady tone in the high band over a low band of noise: patching cannot make it, so the
// element flags its band and compensates the neighbours by at most 50.
TEST(SbrHarmonics, HighBandToneTheLowBandLacks) {
    sbrRig rig(1, 0);
    ASSERT_EQ(nullptr, rig.result);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> frame(2048);
    const double toneHz = 29.5 * 44100.0 / 128.0;  // the centre of QMF band 29
    int32_t n = 0;
    int32_t flaggedFrames = 0;
    const sbrChannel* ch = rig.enc->channel[0].get();
    const sbrBandTables& t = rig.enc->settings->bands;
    int32_t toneBand = 0;
    while (t.highTable[toneBand + 1] <= 29) ++toneBand;
    for (int32_t f = 0; f < 12; ++f) {
        for (float& s : frame) {
            const float lowNoise = 0.05f * noise(rng);
            s = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * toneHz * n++ / 44100.0)) + lowNoise;
        }
        sbrEncEncodeFrame(rig.enc.get(), &rig.payload, frame.data());
        drainBits(rig.core.get());
        for (int32_t b = 0; b < SBR_MAX_HIGH_BANDS; ++b) {
            const int32_t c = ch->qmfBuffers->compensation[static_cast<std::size_t>(b)];
            EXPECT_GE(c, 0);
            EXPECT_LE(c, 50);
        }
        if (f < 3) continue;
        EXPECT_EQ(1, ch->data.sinePresent) << "frame " << f;
        EXPECT_EQ(1, ch->data.sineFlags[toneBand]) << "frame " << f;
        flaggedFrames += ch->data.sinePresent;
    }
    EXPECT_EQ(9, flaggedFrames);
}

}  // namespace
