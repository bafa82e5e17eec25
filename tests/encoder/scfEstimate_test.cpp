// Scalefactor estimation: uncoded bands, the estimate's limits, the spread of 60, the
// global gain, and improvement passes that never add distortion.
#include "encoder/quant/quantPrimitives.h"
#include "encoder/quant/scfEstimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int32_t BANDS = 32;
constexpr int32_t WIDTH = 16;

// A long block of 32 bands of 16 lines: band b holds noise of amplitude amp[b], its
// threshold is its energy times snr[b] (0 silences the band).
struct scfChannel {
    psyChannelResult psy{};
    float formFactors[64];
    float lines[64];
    float log2Energy[64] = {};
    std::unique_ptr<quantOutChannel> out = std::make_unique<quantOutChannel>();

    scfChannel(const std::vector<float>& amp, const std::vector<float>& ratio, uint32_t seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        psy.bandCount = psy.bandsActive = psy.bandsPerGroup = psy.maxSfb = BANDS;
        for (int32_t b = 0; b <= BANDS; ++b) psy.swbOffset[b] = b * WIDTH;
        for (int32_t b = 0; b < BANDS; ++b) {
            float e = 0.0f;
            for (int32_t i = b * WIDTH; i < (b + 1) * WIDTH; ++i) {
                psy.spectrum[i] = amp[size_t(b)] * u(rng);
                e += psy.spectrum[i] * psy.spectrum[i];
            }
            psy.bandEnergy[b] = e;
            psy.bandThreshold[b] = ratio[size_t(b)] == 0.0f ? e : e * ratio[size_t(b)];
            log2Energy[b] = e > 0.0f ? std::log2(e) : 0.0f;
        }
        formFactor(psy, formFactors, lines);
    }

    void run(int32_t mode, int32_t smoothing = 0) {
        const scfChannelInput input{formFactors, lines, log2Energy};
        scfEstimate(psy, input, scfSettings{mode, smoothing, 0.5f, 1.0f}, out.get());
    }

    // Squared error of the dequantised channel against the spectrum.
    double error() const {
        std::vector<float> y(1024);
        quantDequantise(psy.bandCount, psy.maxSfb, psy.bandsPerGroup, psy.swbOffset, out->quant, out->globalGain,
                        out->scalefactor, y.data());
        double sum = 0.0;
        for (int32_t i = 0; i < BANDS * WIDTH; ++i) sum += (y[size_t(i)] - psy.spectrum[i]) * (y[size_t(i)] - psy.spectrum[i]);
        return sum;
    }

    bool bandZero(int32_t b) const {
        for (int32_t i = b * WIDTH; i < (b + 1) * WIDTH; ++i) {
            if (out->quant[i] != 0) return false;
        }
        return true;
    }
};

std::vector<float> filled(float v) { return std::vector<float>(BANDS, v); }

}  // namespace

TEST(ScfEstimate, BandAtItsThresholdStaysUncodedAndSilentChannelHasGainZero) {
    std::vector<float> ratio = filled(0.01f);
    ratio[3] = 0.0f;  // threshold equals energy
    scfChannel ch(filled(100.0f), ratio, 1);
    ch.run(SCF_MODE_FULL, 1);
    EXPECT_EQ(ch.out->scalefactor[3], 0);
    EXPECT_TRUE(ch.bandZero(3));
    EXPECT_FALSE(ch.bandZero(4));

    scfChannel silent(filled(0.0f), filled(0.01f), 2);
    std::fill(silent.out->quant, silent.out->quant + 1024, 3);
    silent.run(SCF_MODE_SEARCH);
    EXPECT_EQ(silent.out->globalGain, 0);
    for (int32_t b = 0; b < BANDS; ++b) EXPECT_EQ(silent.out->scalefactor[b], 0);
    for (int32_t b = 0; b < BANDS; ++b) EXPECT_TRUE(silent.bandZero(b));
}

// A threshold far below a loud band would ask for values beyond the escape range: the
// estimate follows the peak instead; far louder still, it stops at 95.
TEST(ScfEstimate, PeakBoundWinsOverThresholdAndEstimateStopsAt95) {
    struct limitCase {
        float amplitude;
        float ratio;
        bool capped;
    };
    for (const limitCase c : {limitCase{30000.0f, 1e-12f, false}, limitCase{1e14f, 1e-12f, true}}) {
        scfChannel ch(filled(c.amplitude), filled(c.ratio), 3);
        ch.run(SCF_MODE_SEARCH);
        int32_t largest = 0;
        for (int32_t i = 0; i < BANDS * WIDTH; ++i) largest = std::max(largest, std::abs(ch.out->quant[i]));
        if (c.capped) {
            EXPECT_EQ(ch.out->globalGain, SCF_LARGEST);
        } else {
            EXPECT_LT(largest, 8192);
            EXPECT_GT(largest, 1000);  // the peak bound, not the threshold, set the step
        }
    }
}

// Bands eight decades apart: the loud ones are pulled down to the quiet ones + 60 and
// requantised there; modes 0 and 2 keep the limit the same way.
TEST(ScfEstimate, SpreadAboveSixtyIsCutAndGainIsTheLargest) {
    std::vector<float> amp = filled(1e-3f);
    for (int32_t b = 16; b < BANDS; ++b) amp[size_t(b)] = 1e5f;
    for (int32_t mode : {SCF_MODE_ESTIMATE, SCF_MODE_FULL}) {
        scfChannel ch(amp, filled(0.01f), 4);
        ch.run(mode);
        int32_t smallest = 1000;
        int32_t largest = -1;
        for (int32_t b = 0; b < BANDS; ++b) {
            smallest = std::min(smallest, ch.out->scalefactor[b]);
            largest = std::max(largest, ch.out->scalefactor[b]);
        }
        EXPECT_EQ(smallest, 0) << mode;
        EXPECT_EQ(largest, 60) << mode;
        if (mode == SCF_MODE_ESTIMATE) {
            for (int32_t b = 16; b < BANDS; ++b) EXPECT_EQ(ch.out->scalefactor[b], 0);
        } else {
            int32_t peak = 0;
            for (int32_t i = 16 * WIDTH; i < BANDS * WIDTH; ++i) peak = std::max(peak, std::abs(ch.out->quant[i]));
            EXPECT_LT(peak, 8192);
        }
    }
}

TEST(ScfEstimate, EstimateOnlyModeLeavesQuantisedValuesUntouched) {
    scfChannel ch(filled(50.0f), filled(0.01f), 5);
    std::fill(ch.out->quant, ch.out->quant + 1024, 7);
    ch.run(SCF_MODE_ESTIMATE);
    for (int32_t i = 0; i < 1024; ++i) ASSERT_EQ(ch.out->quant[i], 7);
    EXPECT_NE(ch.out->globalGain, 0);
}

// The energy-preserving decrease and the passes only take changes that lower a band's or
// a run's error: over random channels whose estimates lie within 60 of each other (so
// that the final cut does not act), the full mode never ends with more distortion than
// the gain search alone.
TEST(ScfEstimate, ImprovementPassesNeverRaiseTheDistortion) {
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> decades(0.0f, 2.5f);
    std::uniform_real_distribution<float> snr(-3.0f, -1.0f);
    int32_t improved = 0;
    for (int32_t trial = 0; trial < 200; ++trial) {
        std::vector<float> amp(BANDS);
        std::vector<float> ratio(BANDS);
        for (int32_t b = 0; b < BANDS; ++b) {
            amp[size_t(b)] = std::pow(10.0f, decades(rng));
            ratio[size_t(b)] = trial % 5 == 0 && b % 7 == 0 ? 0.0f : std::pow(10.0f, snr(rng));
        }
        scfChannel search(amp, ratio, uint32_t(trial));
        search.run(SCF_MODE_SEARCH);
        scfChannel full(amp, ratio, uint32_t(trial));
        full.run(SCF_MODE_FULL, trial % 2);
        const double before = search.error();
        const double after = full.error();
        EXPECT_LE(after, before * (1.0 + 1e-5)) << trial;
        improved += after < before * 0.999 ? 1 : 0;
        for (int32_t b = 0; b < BANDS; ++b) {
            EXPECT_GE(full.out->scalefactor[b], 0);
            EXPECT_LE(full.out->scalefactor[b], 60);
        }
    }
    EXPECT_GT(improved, 20);  // the passes do act
}

TEST(ScfEstimate, OffsetStepsTable) {
    // rows: offset; columns: decrease 0..9
    const int32_t expect[5][10] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 1, 1, 1, 1, 1, 1},
        {0, 0, 0, 1, 1, 1, 1, 2, 2, 2},
        {0, 0, 1, 1, 1, 2, 2, 2, 2, 3},
        {0, 1, 1, 2, 2, 2, 3, 3, 3, 3},
    };
    for (int32_t o = 0; o < 5; ++o) {
        for (int32_t d = 0; d < 10; ++d) EXPECT_EQ(scfOffsetSteps(d, o), expect[o][d]) << o << " " << d;
    }
    EXPECT_EQ(scfOffsetSteps(20, 5), 0);
}
