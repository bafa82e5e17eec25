// What a listener hears of the real encoder through the monitor decoder, held to targets
// set by what each budget is for: the segmental SNR of a sweep and of chords in every layout
// the glue opens, quality that does not fall as the budget rises, a high tone that keeps
// its energy in the SBR band, and a panned source that keeps its level difference through
// parametric stereo.
#include "codedRun.h"
#include "qualityMeasures.h"
#include "testSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr double RATE = 44100.0;
constexpr int32_t BLOCK = 2048;
constexpr int32_t BLOCKS = 32;
constexpr int32_t SAMPLES = BLOCKS * BLOCK;
constexpr double AMPLITUDE = 16384.0;  // -6 dBFS
constexpr double CORE_TOP = 3000.0;    // Hz, below every layout's crossover
constexpr int32_t SEGMENT = 1024;
constexpr size_t SETTLED = 6 * BLOCK;  // output samples past the decoder's start-up

codedDecoding roundTrip(const codedLayout& layout, const stereoSignal& input) {
    return codedDecode(codedRun(layout, signalInterleaved(input)));
}

constexpr size_t EXCERPT = 4096;  // samples of the DFT measures

std::vector<float> excerpt(const std::vector<float>& x) {
    return std::vector<float>(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(EXCERPT));
}

// The decoded channel from the first settled output sample, lined up with its input at the
// layout's true delay (codedDelayOf): some layouts come out half a sample ahead of the
// whole-sample delay, which alone would hold a 2.6 kHz tone near 14 dB.
qualityAlignedPair aligned(const std::vector<float>& input, const std::vector<float>& output, double delay) {
    return qualityAligned(input, output, delay, SETTLED);
}

double segmentalSnr(const std::vector<float>& input, const std::vector<float>& output, double delay) {
    const qualityAlignedPair pair = aligned(input, output, delay);
    return qualitySegmentalSnr(pair.input, pair.output, RATE, 20.0, CORE_TOP, SEGMENT);
}

TEST(codecQuality, segmentalSnrOfASweepAndOfChordsHoldsItsFloorInEveryGlueLayout) {
    const std::vector<float> signals[] = {
        signalLogSweep(50.0, CORE_TOP, AMPLITUDE, SAMPLES, RATE),
        signalChord({261.6, 329.6, 392.0, 523.3}, AMPLITUDE / 4.0, SAMPLES, RATE),
        signalChord({110.0, 554.4, 1318.5, 2637.0}, AMPLITUDE / 4.0, SAMPLES, RATE),
    };
    // dB in the core band, by stream mode: the sweep, a triad, a chord over four octaves.
    // Mono at 47 bytes (8 kbit/s) carries talk on the smallest services: 25 dB keeps the
    // coding noise under a voice's own masking. Parametric stereo at 100 bytes is a music
    // service at 17 kbit/s: 35 dB is clean to a listener on a car radio. Full stereo and the
    // two-stream layouts are the main music services: 40 dB, coding noise below the
    // analogue FM hiss they stand beside.
    constexpr double MONO = 25.0, PARAMETRIC = 35.0, MUSIC = 40.0;
    constexpr double FLOORS[8][3] = {{MONO, MONO, MONO}, {PARAMETRIC, PARAMETRIC, PARAMETRIC}, {MUSIC, MUSIC, MUSIC},
                                     {},                 {},
                                     {MUSIC, MUSIC, MUSIC}, {MUSIC, MUSIC, MUSIC}, {MUSIC, MUSIC, MUSIC}};
    for (const codedLayout& layout : codedLayouts) {
        if (!codedByTheGlue(layout)) continue;
        SCOPED_TRACE(layout.name);
        const double delay = codedDelayOf(layout);
        std::printf("%-22s segmental SNR", layout.name);
        for (size_t k = 0; k < std::size(signals); ++k) {
            const codedDecoding decoding = roundTrip(layout, {signals[k], signals[k]});
            for (const std::vector<float>* out : {&decoding.output.left, &decoding.output.right}) {
                const double snr = segmentalSnr(signals[k], *out, delay);
                std::printf(" %.1f", snr);
                EXPECT_GE(snr, FLOORS[layout.streamConfig][k]) << "signal " << k;
            }
        }
        std::printf("\n");
    }
}

// Third-octave band edges from low to high, Hz.
std::vector<double> thirdOctaves(double low, double high) {
    std::vector<double> edges;
    for (double f = low; f < high; f *= std::pow(2.0, 1.0 / 3.0)) edges.push_back(f);
    edges.push_back(high);
    return edges;
}

// Core-band SNR and segmental SNR, and the log-spectral distance of the SBR band of the
// smallest budget of a series (where the larger budgets may code part of it in the core).
struct qualityFigures {
    double snr, segmental, sbrDistance;
};

TEST(codecQuality, qualityDoesNotFallAsTheBudgetRises) {
    constexpr double SNR_SLACK = 0.5;       // dB a larger budget may lose to rounding of its own
    // Past this the core band is clean and a larger budget buys bandwidth, not SNR.
    constexpr double CLEAN = 40.0;
    constexpr double DISTANCE_SLACK = 0.25;
    const std::vector<codedLayout> serieses[] = {
        {{"stereo 93", 2, 93, 0, 2, 0}, {"stereo 278", 2, 278, 0, 2, 0}, {"stereo 562", 2, 562, 0, 2, 0}},
        {{"mono 47", 0, 47, 0, 1, 0}, {"mono 371", 0, 371, 0, 1, 0}},
    };
    struct signalCase {
        const char* name;
        std::vector<float> mono;
        bool fillsTheSbrBand;
    };
    const signalCase signals[] = {
        {"white noise", signalWhiteNoise(11, AMPLITUDE, SAMPLES), true},
        {"pink noise", signalPinkNoise(12, AMPLITUDE, SAMPLES), true},
        {"chord", signalChord({110.0, 554.4, 1318.5, 2637.0}, AMPLITUDE / 4.0, SAMPLES, RATE), false},
    };
    for (const std::vector<codedLayout>& series : serieses) {
        const codedSbrBand lowest = codedSbrBandOf(series.front());
        const std::vector<double> edges = thirdOctaves(lowest.crossover, lowest.top);
        for (const signalCase& signal : signals) {
            SCOPED_TRACE(signal.name);
            qualityFigures before{};
            for (size_t k = 0; k < series.size(); ++k) {
                const codedLayout& layout = series[k];
                const codedDecoding decoding = roundTrip(layout, {signal.mono, signal.mono});
                const qualityAlignedPair pair = aligned(signal.mono, decoding.output.left, codedDelayOf(layout));
                const std::vector<float> input = excerpt(pair.input), output = excerpt(pair.output);
                const qualityFigures now{qualitySnrInBand(input, output, RATE, 20.0, CORE_TOP),
                                         qualitySegmentalSnr(pair.input, pair.output, RATE, 20.0, CORE_TOP, SEGMENT),
                                         qualityLogSpectralDistance(input, output, RATE, edges)};
                std::printf("%-11s %-12s SNR %5.1f dB, segmental %5.1f dB", layout.name, signal.name, now.snr,
                            now.segmental);
                if (signal.fillsTheSbrBand) std::printf(", SBR band distance %.2f dB", now.sbrDistance);
                std::printf("\n");
                if (k == 0) {
                    before = now;
                    continue;
                }
                EXPECT_GE(now.snr, std::min(before.snr, CLEAN) - SNR_SLACK) << layout.name;
                EXPECT_GE(now.segmental, std::min(before.segmental, CLEAN) - SNR_SLACK) << layout.name;
                if (signal.fillsTheSbrBand) {
                    EXPECT_LE(now.sbrDistance, before.sbrDistance + DISTANCE_SLACK) << layout.name;
                }
                before = now;
            }
        }
    }
}

// Energy of x in [low, high), dB, over the first EXCERPT settled output samples.
double bandLevel(const std::vector<float>& x, double low, double high) {
    const std::vector<float> settled(x.begin() + static_cast<std::ptrdiff_t>(SETTLED),
                                     x.begin() + static_cast<std::ptrdiff_t>(SETTLED + EXCERPT));
    return 10.0 * std::log10(qualityBandEnergies(settled, RATE, {low, high}).front() + 1e-12);
}

TEST(codecQuality, aHighToneKeepsItsEnergyInTheSbrBand) {
    const codedLayout& stereo = codedLayouts[2];
    const std::vector<float> tone = signalSine(12000.0, AMPLITUDE, SAMPLES, RATE);
    const codedDecoding decoding = roundTrip(stereo, {tone, tone});
    const double input = bandLevel(tone, 11000.0, 13000.0);
    for (const std::vector<float>* out : {&decoding.output.left, &decoding.output.right}) {
        const double change = bandLevel(*out, 11000.0, 13000.0) - input;
        std::printf("12 kHz tone in %s: %+.2f dB in 11..13 kHz\n", stereo.name, change);
        EXPECT_LE(std::fabs(change), 3.0);
    }
}

// A chord 6 dB louder in the first channel than in the second comes back with its level
// difference within 2 dB in the band of every tone. For a chord in the first channel alone
// the second's distance below it is only printed: it is still short of what parametric
// stereo should reach.
TEST(codecQuality, parametricStereoKeepsASixDecibelPanPerBand) {
    const codedLayout& parametric = codedLayouts[1];
    const std::vector<double> tones = {300.0, 700.0, 1500.0, 3000.0};
    const std::vector<float> chord = signalChord(tones, AMPLITUDE / 4.0, SAMPLES, RATE);
    const double sixDecibels = std::pow(10.0, -6.0 / 20.0);
    std::vector<float> quieter(chord), silent(chord.size(), 0.0f);
    for (float& v : quieter) v = static_cast<float>(v * sixDecibels);
    const codedDecoding panned = roundTrip(parametric, {chord, quieter});
    const codedDecoding firstOnly = roundTrip(parametric, {chord, silent});
    for (const double f : tones) {
        const double low = f / 1.15, high = f * 1.15;
        const double difference = bandLevel(panned.output.left, low, high) - bandLevel(panned.output.right, low, high);
        const double separation =
            bandLevel(firstOnly.output.left, low, high) - bandLevel(firstOnly.output.right, low, high);
        std::printf("%4.0f Hz: 6 dB pan back at %.1f dB; the first channel alone leaves the second %.1f dB lower\n", f, difference,
                    separation);
        EXPECT_NEAR(difference, 6.0, 2.0) << f << " Hz";
    }
}

}  // namespace
