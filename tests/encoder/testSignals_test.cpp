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
