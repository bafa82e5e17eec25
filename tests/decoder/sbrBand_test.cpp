// What the SBR stage makes of the band above the crossover: its band energies follow the
// input's for noise and a chord in every layout the glue opens, and above the coded top it
// adds nothing of its own to speech.
#include "codedRun.h"
#include "qualityMeasures.h"
#include "testSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double RATE = 44100.0;
constexpr int32_t SAMPLES = 32 * 2048;
constexpr double AMPLITUDE = 16384.0;  // -6 dBFS
constexpr size_t FROM = 6 * 2048;       // output samples past the decoder's start-up
constexpr size_t EXCERPT = 16384;

std::vector<float> settled(const std::vector<float>& x, size_t from) {
    return std::vector<float>(x.begin() + long(from), x.begin() + long(from + EXCERPT));
}

// Octave-wide bands from the crossover to the coded top.
std::vector<double> octaves(double low, double high) {
    std::vector<double> edges;
    for (double f = low; f < high * 0.99; f *= 2.0) edges.push_back(f);
    edges.push_back(high);
    return edges;
}

TEST(sbrBand, bandEnergiesAboveTheCrossoverFollowTheInputForNoiseAndAChord) {
    struct programme {
        const char* name;
        std::vector<float> signal;
        bool tonal;
    };
    std::vector<double> chordTones;
    for (double f = 220.0; f < 12000.0; f *= 1.5) chordTones.push_back(f);
    const programme programmes[] = {
        {"white noise", signalWhiteNoise(5, AMPLITUDE / 2.0, SAMPLES), false},
        {"pink noise", signalPinkNoise(6, AMPLITUDE, SAMPLES), false},
        {"chord to 12 kHz", signalChord(chordTones, AMPLITUDE / double(chordTones.size()), SAMPLES, RATE), true},
    };
    // The envelope is coded in steps of 1.5 or 3 dB and averaged over time and frequency
    // bands; the adjustment meets it in the QMF domain to 0.1 dB, and nothing in the chain
    // adds energy: no octave comes back more than 1 dB loud. The synthesis bank keeps only
    // what could be the analysis of a real signal, so the random-phase noise a decoder adds
    // reaches the output at half its energy; the encoder sends that noise doubled and the
    // envelope raised to match, which brings it back whole. What stays low is the whitened
    // copies of the low band, which lose up to 1.7 dB of theirs the same way, in the share
    // of the band that is not noise: noise comes back within 2 dB in every octave and 1.5
    // dB on average (3 dB low, 2.7 in an octave, without the encoder's share). A chord is
    // mostly sinusoids and copies that keep their energy: within 1.5 dB.
    constexpr double LOUDEST = 1.0;
    struct lowest {
        double octave, mean;
    };
    constexpr lowest NOISE_LOW{-2.0, -1.5}, CHORD_LOW{-1.5, -1.5};
    for (const codedLayout& layout : codedLayouts) {
        if (!codedByTheGlue(layout)) continue;
        const codedSbrBand band = codedSbrBandOf(layout);
        const std::vector<double> edges = octaves(band.crossover, band.top);
        for (const programme& p : programmes) {
            SCOPED_TRACE(std::string(layout.name) + ", " + p.name);
            const lowest low = p.tonal ? CHORD_LOW : NOISE_LOW;
            const codedDecoding decoding = codedDecode(codedRun(layout, signalInterleaved({p.signal, p.signal})));
            const std::vector<double> differences = qualityBandLevelDifferences(
                settled(p.signal, FROM - CODED_DELAY), settled(decoding.output.left, FROM), RATE, edges);
            const std::vector<double> input = qualityBandEnergies(settled(p.signal, FROM - CODED_DELAY), RATE, edges);
            const double loudest = *std::max_element(input.begin(), input.end());
            std::printf("%-21s %-15s above %5.0f Hz, dB per octave:", layout.name, p.name, band.crossover);
            double sum = 0.0;
            int32_t counted = 0;
            for (size_t b = 0; b < differences.size(); ++b) {
                // An octave the chord leaves empty has no level to keep.
                if (input[b] < 1e-4 * loudest) continue;
                std::printf(" %+5.1f", differences[b]);
                EXPECT_LE(differences[b], LOUDEST) << "octave " << b;
                EXPECT_GE(differences[b], low.octave) << "octave " << b;
                sum += differences[b];
                ++counted;
            }
            std::printf("\n");
            EXPECT_GE(sum / counted, low.mean);
        }
    }
}

// Speech carries hiss up to 20 kHz that the codec stops at its coded top; what the output
// holds above it is the synthesis window's leakage from the top bands (28 to 46 dB under
// the SBR band), which a window applied back to front lifted by 7 to 18 dB (18 to 39 dB).
// Under the hiss of a speech programme's own high band by 27 dB, it is inaudible.
TEST(sbrBand, nothingAboveTheCodedTopOnSpeech) {
    constexpr double BELOW = 27.0;
    const std::vector<float> speech = signalSpeechLike(4, AMPLITUDE, SAMPLES, RATE);
    for (const codedLayout& layout : codedLayouts) {
        if (!codedByTheGlue(layout)) continue;
        const codedSbrBand band = codedSbrBandOf(layout);
        const codedDecoding decoding = codedDecode(codedRun(layout, signalInterleaved({speech, speech})));
        const std::vector<double> energies =
            qualityBandEnergies(settled(decoding.output.left, FROM), RATE, {band.crossover, band.top, band.top * 1.05, 20000.0});
        const double under = 10.0 * std::log10((energies[0] + 1e-12) / (energies[2] + 1e-12));
        std::printf("%-21s above %5.0f Hz: %.1f dB under the SBR band\n", layout.name, band.top * 1.05, under);
        EXPECT_GE(under, BELOW) << layout.name;
    }
}

}  // namespace
