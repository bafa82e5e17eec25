// The encoder tests' signal generator and quality measures on signals whose answers are
// known: levels, spectra, pans, and SNRs of a known added noise.
#include "qualityMeasures.h"
#include "testSignals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

double rms(const std::vector<float>& x) {
    double s = 0.0;
    for (float v : x) s += double(v) * v;
    return std::sqrt(s / double(x.size()));
}

double peak(const std::vector<float>& x) {
    double p = 0.0;
    for (float v : x) p = std::max(p, std::fabs(double(v)));
    return p;
}

}  // namespace

TEST(TestSignals, LevelsOfEverySignal) {
    struct levelCase {
        const char* name;
        std::vector<float> x;
        double peakLevel, rmsLevel, tolerance;
    };
    const levelCase cases[] = {
        {"sine", signalSine(1000.0, 16384.0, 2205, 22050.0), 16384.0, 16384.0 / std::sqrt(2.0), 30.0},
        {"square", signalSquare(32767.0, 50, 1000), 32767.0, 32767.0, 0.5},
        {"clicks", signalClickTrain(1000.0, 100, 1000), 1000.0, 100.0, 0.5},
        {"silence", signalSilence(512), 0.0, 0.0, 0.0},
        {"white", signalWhiteNoise(1, 1000.0, 20000), 1000.0, 1000.0 / std::sqrt(3.0), 20.0},
        {"pink", signalPinkNoise(1, 8000.0, 20000), 8000.0, 0.0, -1.0},
        {"sweep", signalLogSweep(100.0, 8000.0, 5000.0, 22050, 22050.0), 5000.0, 5000.0 / std::sqrt(2.0), 60.0},
    };
    for (const levelCase& c : cases) {
        EXPECT_NEAR(peak(c.x), c.peakLevel, std::max(c.tolerance, 1.0)) << c.name;
        if (c.tolerance >= 0.0) {
            EXPECT_NEAR(rms(c.x), c.rmsLevel, c.tolerance + 1e-9) << c.name;
        }
    }
}

TEST(TestSignals, PinkNoiseFallsAndPanningKeepsPower) {
    const std::vector<float> pink = signalPinkNoise(3, 8000.0, 8192);
    const std::vector<double> bands = qualityBandEnergies(pink, 22050.0, {100.0, 200.0, 1600.0, 3200.0});
    // Equal energy per octave within a few dB: the 1600..3200 octave against 100..200.
    EXPECT_NEAR(10.0 * std::log10(bands[2] / bands[0]), 0.0, 6.0);
    const std::vector<float> tone = signalSine(500.0, 10000.0, 1000, 22050.0);
    for (const double pan : {-1.0, -0.3, 0.0, 1.0}) {
        const stereoSignal s = signalPanned(tone, pan);
        EXPECT_NEAR(rms(s.left) * rms(s.left) + rms(s.right) * rms(s.right), rms(tone) * rms(tone), 1.0) << pan;
    }
    EXPECT_NEAR(rms(signalPanned(tone, -1.0).right), 0.0, 1e-3);
}

TEST(QualityMeasures, KnownNoiseGivesKnownFigures) {
    // Both tones on DFT bins, so that neither leaks into the other's band.
    const double bin = 22050.0 / 2048.0;
    const std::vector<float> reference = signalSine(93 * bin, 10000.0, 2048, 22050.0);
    std::vector<float> decoded = reference;
    const std::vector<float> noise = signalSine(139 * bin, 100.0, 2048, 22050.0);
    for (size_t i = 0; i < decoded.size(); ++i) decoded[i] += noise[i];
    EXPECT_NEAR(qualitySnrInBand(reference, decoded, 22050.0, 0.0, 11025.0), 40.0, 0.5);
    EXPECT_GT(qualitySnrInBand(reference, decoded, 22050.0, 0.0, 1200.0), 70.0);  // the noise lies outside
    EXPECT_NEAR(qualitySegmentalSnr(reference, decoded, 22050.0, 0.0, 11025.0, 1024), 40.0, 1.0);
    const std::vector<double> edges = {500.0, 1250.0, 2000.0};
    const std::vector<double> d = qualityBandLevelDifferences(reference, decoded, 22050.0, edges);
    EXPECT_NEAR(d[0], 0.0, 0.01);
    EXPECT_GT(d[1], 20.0);  // noise where the reference has nothing
    EXPECT_NEAR(qualityLogSpectralDistance(reference, reference, 22050.0, edges), 0.0, 1e-9);
}

TEST(QualityMeasures, ADelayBetweenSamplesAGainAndASineFitGiveKnownFigures) {
    // A tone read a fraction of a sample later is the tone at that time, to 90 dB up to 0.4
    // of the rate; a whole-sample delay reads the samples as they are.
    constexpr double RATE = 44100.0;
    constexpr size_t FROM = 200, COUNT = 4096;
    for (const double hz : {100.0, 1000.0, 5000.0, 12000.0, 17000.0}) {
        const std::vector<float> tone = signalSine(hz, 10000.0, 8192, RATE);
        for (const double delay : {0.25, 0.5, 100.75}) {
            const std::vector<float> read = qualityDelayed(tone, delay, FROM, COUNT);
            double error = 0.0, power = 0.0;
            for (size_t j = 0; j < COUNT; ++j) {
                const double exact = 10000.0 * std::sin(2.0 * M_PI * hz * (double(FROM + j) - delay) / RATE);
                error += (read[j] - exact) * (read[j] - exact);
                power += exact * exact;
            }
            EXPECT_GT(10.0 * std::log10(power / error), 90.0) << hz << " Hz, delay " << delay;
        }
        const std::vector<float> whole = qualityDelayed(tone, 7.0, FROM, COUNT);
        EXPECT_TRUE(std::equal(whole.begin(), whole.end(), tone.begin() + FROM - 7)) << hz << " Hz";
    }
    // Lined up: the output from `from` on, as far as the input reaches, with the input under it.
    const std::vector<float> ramp = {1, 2, 3, 4, 5, 6};
    const qualityAlignedPair pair = qualityAligned(ramp, std::vector<float>(10, 0.0f), 2.0, 3);
    EXPECT_EQ(pair.input, (std::vector<float>{2, 3, 4, 5, 6}));
    EXPECT_EQ(pair.output.size(), 5u);

    // A decoded tone 1 % low with noise 40 dB under it, outside the band: the gain within the
    // band is 0.99, and a sine fit, which fits the gain and sees the whole band, 40 dB.
    const double bin = 22050.0 / 2048.0;
    const std::vector<float> reference = signalSine(93 * bin, 10000.0, 4096, 22050.0);
    const std::vector<float> noise = signalSine(517 * bin, 100.0, 4096, 22050.0);
    std::vector<float> decoded(reference.size());
    for (size_t i = 0; i < decoded.size(); ++i) decoded[i] = 0.99f * reference[i] + noise[i];
    EXPECT_NEAR(qualityGainInBandOverWindows(reference, decoded, 22050.0, 20.0, 4000.0, 2048), 0.99, 1e-6);
    EXPECT_NEAR(qualitySineFitSnr(decoded, 93 * bin, 22050.0), 40.0 - 20.0 * std::log10(1.0 / 0.99), 0.01);
    EXPECT_GT(qualitySineFitSnr(reference, 93 * bin, 22050.0), 100.0);
}
