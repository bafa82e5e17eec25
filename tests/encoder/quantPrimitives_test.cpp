// The quantiser's gains, rounding, inverse and form factor against direct formulas.
#include "encoder/quant/quantPrimitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// The two gains undo each other through the power law: quantGain(a) equals dequantGain(a) to the
// power -3/4, so a = 16 gives 1/8 and 16. Dividing by the formula makes the tolerance relative,
// which dequantGain needs as it runs from 2^-50 to 2^50 here.
TEST(QuantPrimitives, GainsFollowTheirPowersOfTwoForAnyScalefactor) {
    for (int32_t a = -200; a <= 200; ++a) {
        EXPECT_NEAR(quantGain(a) / std::pow(2.0, -3.0 * a / 16.0), 1.0, 1e-6) << a;
        EXPECT_NEAR(dequantGain(a) / std::pow(2.0, a / 4.0), 1.0, 1e-6) << a;
    }
    const float* table = quantPowTableInit();
    // At index 0 the tolerance is itself 0, so that entry must be exactly 0.
    for (int32_t i : {0, 1, 2, 100, 4095, 8191}) {
        EXPECT_NEAR(table[i], std::pow(double(i), 4.0 / 3.0), 1e-6 * std::pow(double(i), 4.0 / 3.0)) << i;
    }
    EXPECT_NEAR(quantPow43(-9000) / std::pow(9000.0, 4.0 / 3.0), 1.0, 1e-6);
}

// With gain 1 the quantised value is the 3/4 power rounded after the band quantiser's
// -0.0946, or truncated after the spectrum quantiser's +0.4054.
TEST(QuantPrimitives, RoundingOffsetsOfBandAndSpectrumQuantisers) {
    struct rounding {
        float pow34;
        int32_t band;
        int32_t spectrum;
    };
    // The powers lie close to a rounding step: 0.590 - 0.0946 = 0.4954 rounds to 0 and 0.598 -
    // 0.0946 = 0.5034 to 1, while 0.590 + 0.4054 = 0.9954 truncates to 0 and 0.598 + 0.4054 =
    // 1.0034 to 1.
    const rounding cases[] = {
        {0.590f, 0, 0}, {0.598f, 1, 1}, {0.5940f, 0, 0}, {1.590f, 1, 1}, {1.600f, 2, 2}, {2.5930f, 2, 2}, {100.0f, 100, 100},
    };
    for (const rounding& c : cases) {
        // A negative input shows the sign rules: quantPow34 has to work on the magnitude, the band
        // result stays positive and the spectrum result takes the sign back.
        const float x = -std::pow(c.pow34, 4.0f / 3.0f);
        float p;
        quantPow34(&p, &x, 1);
        int32_t band = -1;
        quantBand(&x, &p, &band, 1, 0, 0);
        int32_t spectrum = 0;
        quantSpectrum(0, 1, &x, &spectrum);
        EXPECT_EQ(band, c.band) << c.pow34;          // unsigned
        EXPECT_EQ(spectrum, -c.spectrum) << c.pow34;  // signed
    }
}

TEST(QuantPrimitives, BandErrorAndEnergyOfDequantisedValues) {
    const std::vector<float> values = {3.0f, -7.5f, 0.25f, 40.0f};
    std::vector<float> pow34(4);
    quantPow34(pow34.data(), values.data(), 4);
    for (int32_t a : {-8, 0, 5, 13}) {
        for (int32_t b : {0, 2}) {
            std::vector<int32_t> q(4);
            const float error = quantBand(values.data(), pow34.data(), q.data(), 4, a, b);
            double expectEnergy = 0.0;
            double expectError = 0.0;
            for (int32_t i = 0; i < 4; ++i) {
                // With a = 0 and b = 0 the value 3 has the 3/4 power 2.28, is quantised to 2 and
                // comes back as 2^(4/3) = 2.52, an error of 0.23. The step here depends on a
                // alone, so b may only change which q are chosen.
                const double y = std::pow(2.0, a / 4.0) * std::pow(double(q[i]), 4.0 / 3.0);
                expectEnergy += y * y;
                expectError += (y - std::fabs(values[i])) * (y - std::fabs(values[i]));
            }
            float energy = 0.0f;
            float error2 = 0.0f;
            quantBandEnergy(values.data(), q.data(), 4, a, &energy, &error2);
            EXPECT_NEAR(error, expectError, 1e-4 * (1.0 + expectError)) << a << " " << b;
            EXPECT_EQ(error, error2);
            EXPECT_NEAR(energy, expectEnergy, 1e-4 * (1.0 + expectEnergy));
        }
    }
}

// Two groups of two bands, one band per group coded; lines of other bands come out 0.
TEST(QuantPrimitives, DequantiseKeepsSignsAndClearsTheRest) {
    int32_t offsets[5] = {0, 4, 8, 12, 16};
    std::vector<int32_t> q(1024, 0);
    for (int32_t i = 0; i < 16; ++i) q[size_t(i)] = (i % 3) - 1 + (i / 4);
    q[20] = 5;  // above the bands: ignored
    const int32_t scalefactor[4] = {3, 0, 7, 0};
    std::vector<float> out(1024, 99.0f);
    quantDequantise(4, 1, 2, offsets, q.data(), 10, scalefactor, out.data());
    for (int32_t i = 0; i < 16; ++i) {
        const int32_t band = i / 4;
        const bool coded = band == 0 || band == 2;
        const double expect = coded ? (q[size_t(i)] < 0 ? -1.0 : 1.0) * std::pow(2.0, (10 - scalefactor[band]) / 4.0) *
                                          std::pow(std::abs(q[size_t(i)]), 4.0 / 3.0)
                                    : 0.0;
        EXPECT_NEAR(out[size_t(i)], expect, 1e-5 * (1.0 + std::fabs(expect))) << i;
    }
    EXPECT_EQ(out[20], 0.0f);
}

TEST(QuantPrimitives, FormFactorOnlyForBandsAboveThreshold) {
    psyChannelResult ch{};
    ch.bandCount = ch.bandsPerGroup = 2;
    ch.maxSfb = 2;
    ch.swbOffset[0] = 0;
    ch.swbOffset[1] = 4;
    ch.swbOffset[2] = 8;
    // The magnitudes' square roots 2 + 3 + 4 + 1 give the form factor 10, and their squares sum to
    // the energy 354.
    const float x[8] = {4, -9, 16, 1, 1, 1, 1, 1};
    for (int32_t i = 0; i < 8; ++i) ch.spectrum[i] = x[i];
    ch.bandEnergy[0] = 354.0f;
    ch.bandThreshold[0] = 1.0f;
    // Energy equal to the threshold counts as not above it.
    ch.bandEnergy[1] = 4.0f;
    ch.bandThreshold[1] = 4.0f;
    float ff[64];
    float lines[64];
    formFactor(ch, ff, lines);
    EXPECT_NEAR(ff[0], 10.0f, 1e-5f);
    EXPECT_NEAR(lines[0], 10.0f / std::pow(354.0f / 4.0f, 0.25f), 1e-5f);
    EXPECT_EQ(ff[1], QUANT_TINY);
    EXPECT_EQ(lines[1], 0.0f);
}
