// The SBR HF adjustment on synthetic QMF slots of the default header's tables (k_x 14, top
// 40): band energies meet the envelope, the coded band limit, the limiter and boost caps,
// the gain histories after a reset, transients without noise, and sinusoids.
#include "decoder/sbr/sbrEnvelopeAdjuster.h"

#include "sbrSlotRows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

constexpr int32_t sineHighBand = 12;  // QMF bands 33..35, the sinusoid at 34
constexpr int32_t sineBand = 34;

struct AdjusterRig {
    SbrHeader header;
    std::unique_ptr<SbrEnvelopeAdjuster> adjuster;
    SbrFrameData frame;
    SbrSlotRows rows{34, 0};

    explicit AdjusterRig(int32_t limiterGains = 3, int32_t smoothingMode = 1, int32_t limiterBands = 0) {
        header.bs_limiter_gains = limiterGains;
        header.bs_smoothing_mode = smoothingMode;
        header.bs_limiter_bands = limiterBands;
        EXPECT_EQ(nullptr, createSbrEnvelopeAdjuster(adjuster, &header, 64, 32, 44100, 16));
        resetFrame();
    }
    const SbrFrequencyTables& tables() const { return adjuster->tables; }
    // The band counts and limiter table of the tables in force, one envelope, no sinusoid.
    void resetFrame() {
        SbrFrequencyTables& t = adjuster->tables;
        const int32_t patchStart = t.kx;
        EXPECT_TRUE(buildLimiterTable(&t, &patchStart, 1, header.bs_limiter_bands));
        frame.header = header;
        frame.lowBands = t.lowBands;
        frame.highBands = t.highBands;
        frame.noiseBands = t.noiseBands;
        frame.grid = sbrTestGrid({0, 16}, -1);
        std::fill(std::begin(frame.addHarmonic), std::end(frame.addHarmonic), 0);
    }
    // Energy per high-resolution band of every envelope, one noise floor everywhere.
    void setEnvelope(float (*energy)(int32_t envelope, int32_t band), float noiseFloor) {
        float* v = frame.envelope;
        for (int32_t e = 0; e < frame.grid.envelopes; ++e)
            for (int32_t j = 0; j < frame.highBands; ++j) *v++ = energy(e, j);
        std::fill(std::begin(frame.noise), std::end(frame.noise), noiseFloor);
    }
    // Every slot of the high band holds amplitude a (real), or nothing.
    void setConstantInput(float a) {
        for (int32_t l = 0; l < 34; ++l)
            for (int32_t k = 0; k < 64; ++k) {
                rows.reOf(l, k) = k >= tables().kx ? a : 0.0f;
                rows.imOf(l, k) = 0.0f;
            }
    }
    void adjust(int32_t bandLimit = -1) {
        adjustSbrEnvelope(adjuster.get(), &frame, rows.reAt(), rows.imAt(), bandLimit < 0 ? tables().kx : bandLimit);
    }
    float power(int32_t l, int32_t k) { return std::norm(std::complex<float>(rows.reOf(l, k), rows.imOf(l, k))); }
};

float tiltedEnergy(int32_t envelope, int32_t band) { return 64.0f * std::exp2(float(10 + band % 5 + 3 * envelope)); }
float energy100(int32_t, int32_t) { return 100.0f; }
float hugeEnergy(int32_t, int32_t) { return 64.0f * std::exp2(36.0f); }

// White noise of power 1000 in the high band, two envelopes of tilted energies and a low
// noise floor: every band's output energy lies within 0.5 dB of its envelope value, with
// gains per QMF band or per envelope band, one limiter band or several.
TEST(SbrEnvelopeAdjuster, AdjustedEnergiesMeetTheEnvelope) {
    struct Case {
        int32_t limiterBands, interpolFreq;
    };
    for (const Case c : {Case{0, 1}, Case{2, 1}, Case{2, 0}}) {
        const int32_t limiterBands = c.limiterBands;
        AdjusterRig rig(3, 1, limiterBands);
        rig.frame.header.bs_interpol_freq = c.interpolFreq;
        rig.frame.grid = sbrTestGrid({0, 6, 16}, -1);
        rig.setEnvelope(tiltedEnergy, 1.0f / 64.0f);
        rig.rows.fillNoise(0, 64, 1000.0f, 11);
        rig.adjust();
        const SbrFrequencyTables& t = rig.tables();
        for (int32_t e = 0; e < 2; ++e) {
            const int32_t first = 2 * rig.frame.grid.borders[e], end = 2 * rig.frame.grid.borders[e + 1];
            for (int32_t j = 0; j < t.highBands; ++j) {
                double sum = 0.0;
                for (int32_t k = t.high[j]; k < t.high[j + 1]; ++k)
                    for (int32_t l = first; l < end; ++l) sum += rig.power(l, k);
                const double measured = sum / ((end - first) * (t.high[j + 1] - t.high[j]));
                EXPECT_NEAR(0.0, 10.0 * std::log10(measured / tiltedEnergy(e, j)), 0.5)
                    << "limiter bands " << limiterBands << " interpolation " << c.interpolFreq << " envelope " << e
                    << " band " << j;
            }
        }
    }
}

// Bands below the coded band limit keep the analysis' values; from the limit up they are
// adjusted; at the top of the high band nothing changes.
TEST(SbrEnvelopeAdjuster, CodedBandLimitBoundsTheAdjustment) {
    for (int32_t limit : {14, 20, 40}) {
        AdjusterRig rig;
        rig.setEnvelope(tiltedEnergy, 1.0f);
        rig.rows.fillNoise(0, 64, 1.0f, 3);
        const std::vector<float> before = rig.rows.re;
        rig.adjust(limit);
        for (int32_t l = 0; l < 32; ++l)
            for (int32_t k = 0; k < 64; ++k) {
                const bool adjusted = k >= limit && k < 40;
                EXPECT_EQ(adjusted, before[size_t(64 * l + k)] != rig.rows.reOf(l, k))
                    << "limit " << limit << " slot " << l << " band " << k;
            }
    }
}

// A silent high band under a huge envelope: the gain stops at the 1e10 cap of limiter
// gains index 3, the boost at 2.5118864, and silence stays silence.
TEST(SbrEnvelopeAdjuster, LimiterAndBoostCaps) {
    AdjusterRig rig(3);
    rig.setEnvelope(hugeEnergy, 0.0f);
    rig.setConstantInput(0.0f);
    rig.adjust();
    for (int32_t m = 0; m < rig.tables().top - rig.tables().kx; ++m) {
        const float gain = rig.adjuster->gain[m];
        EXPECT_FLOAT_EQ(1e10f * 2.5118864f, gain * gain) << m;
    }
    for (int32_t l = 0; l < 32; ++l)
        for (int32_t k = 0; k < 64; ++k) ASSERT_EQ(0.0f, rig.power(l, k));
}

// On a silent high band with noise floor 1 and envelope 100 (one limiter band), a frame
// with noise ends at gain^2 = 100 (E / 2, boosted by 2); an envelope without noise keeps
// E / (R + 1) = 100, boosted to the cap, and its slots stay silent. No noise falls on the
// transient envelope and on envelope 0 after a frame whose transient sat at its end.
TEST(SbrEnvelopeAdjuster, TransientEnvelopesGetNoNoise) {
    struct FrameCase {
        int32_t transientEnvelope;
        bool noise;
    };
    const FrameCase frames[] = {{-1, true}, {0, false}, {1, true}, {-1, false}, {-1, true}};
    AdjusterRig rig;
    rig.setEnvelope(energy100, 1.0f);
    int32_t index = 0;
    for (const FrameCase& f : frames) {
        rig.frame.grid.transientEnvelope = f.transientEnvelope;
        rig.setConstantInput(0.0f);
        rig.adjust();
        double sum = 0.0;
        for (int32_t l = 0; l < 32; ++l)
            for (int32_t k = 14; k < 40; ++k) sum += rig.power(l, k);
        EXPECT_EQ(f.noise, sum > 0.0) << "frame " << index;
        const float gain = rig.adjuster->gain[5];
        EXPECT_FLOAT_EQ(f.noise ? 100.0f : 100.0f * 2.5118864f, gain * gain) << "frame " << index;
        ++index;
    }
}

// Constant input and no noise, smoothing on: a frame four times louder than the one before
// starts with a blend of the two gains (slot 0 at (2 - 2/3) / 2 of its final amplitude),
// while after a reset its own gains serve as the history and every slot is the same.
TEST(SbrEnvelopeAdjuster, FirstEnvelopeAfterAResetBlendsWithItsOwnGains) {
    for (bool reset : {false, true}) {
        AdjusterRig rig(3, 0);
        rig.setEnvelope(energy100, 0.0f);
        rig.setConstantInput(10.0f);
        rig.adjust();
        EXPECT_FLOAT_EQ(rig.power(0, 20), rig.power(7, 20)) << "the first frame starts from its own gains";
        if (reset) {
            ASSERT_EQ(nullptr, resetSbrEnvelopeAdjuster(rig.adjuster.get(), &rig.header, 64, 44100));
            rig.resetFrame();
        }
        rig.setEnvelope([](int32_t, int32_t) { return 400.0f; }, 0.0f);
        rig.setConstantInput(10.0f);
        rig.adjust();
        const float ratio = std::sqrt(rig.power(0, 20) / rig.power(7, 20));
        EXPECT_NEAR(reset ? 1.0f : (2.0f - 0.6666667f) / 2.0f, ratio, 1e-5f) << "reset " << reset;
    }
}

// A silent band with a sinusoid: the sinusoid's QMF band carries the tone alone, its
// neighbours in the same envelope band carry noise. A sinusoid new in this frame starts at
// the transient envelope; one that sounded in the previous frame holds from envelope 0,
// also across a reset that moves k_x.
TEST(SbrEnvelopeAdjuster, SinusoidsAndTheirStart) {
    auto sineSounds = [](AdjusterRig& rig, int32_t from, int32_t to) {
        for (int32_t l = from; l < to; ++l) {
            if (std::fabs(rig.power(l, sineBand) - rig.power(from, sineBand)) > 1e-3f * rig.power(from, sineBand) ||
                rig.power(l, sineBand) == 0.0f)
                return false;
        }
        return true;
    };
    AdjusterRig rig;
    rig.setEnvelope(energy100, 1.0f);
    rig.frame.addHarmonic[sineHighBand] = 1;
    rig.setConstantInput(0.0f);
    rig.adjust();
    EXPECT_TRUE(sineSounds(rig, 0, 32));
    EXPECT_NEAR(100.0f, rig.power(3, sineBand), 1e-2f);  // E / (1 + Q), boosted by 2
    EXPECT_EQ(0.0f, rig.adjuster->sineLevel[sineBand - 1 - 14]);
    EXPECT_GT(rig.power(3, sineBand - 1) + rig.power(3, sineBand + 1), 0.0f);

    struct Case {
        bool soundedBefore, reset;
        bool inEnvelope0;
    };
    const Case cases[] = {{false, false, false}, {true, false, true}, {true, true, true}};
    for (const Case& c : cases) {
        AdjusterRig r;
        r.setEnvelope(energy100, 1.0f);
        r.frame.addHarmonic[sineHighBand] = c.soundedBefore ? 1 : 0;
        r.setConstantInput(0.0f);
        r.adjust();
        int32_t flag = sineHighBand;
        if (c.reset) {
            r.header.bs_xover_band = 1;  // k_x 15: the band at 33..35 becomes high band 11
            ASSERT_EQ(nullptr, resetSbrEnvelopeAdjuster(r.adjuster.get(), &r.header, 64, 44100));
            r.resetFrame();
            flag = sineHighBand - 1;
        }
        r.frame.grid = sbrTestGrid({0, 8, 16}, 1);
        r.setEnvelope(energy100, 1.0f);
        r.frame.addHarmonic[flag] = 1;
        r.setConstantInput(0.0f);
        r.adjust();
        EXPECT_EQ(c.inEnvelope0, sineSounds(r, 0, 16)) << c.soundedBefore << c.reset;
        EXPECT_TRUE(sineSounds(r, 16, 32)) << c.soundedBefore << c.reset;
    }
}

}  // namespace
