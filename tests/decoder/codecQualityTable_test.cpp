// The codec's quality per budget and programme, through the real encoder and the monitor
// decoder over the whole programme at the codec's constant delay: the core band's SNR and
// segmental SNR, the band energies above the crossover, and what is left of the stereo
// image (two tones, one a side; a chord panned 6 dB).
#include "codedRun.h"
#include "qualityMeasures.h"
#include "testSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double RATE = 44100.0;
constexpr int32_t SAMPLES = 48 * 2048;
constexpr double AMPLITUDE = 16384.0;  // -6 dBFS peak
constexpr size_t SETTLED = 6 * 2048;   // output samples past the decoder's start-up
constexpr size_t WINDOW = 8192;
constexpr int32_t SEGMENT = 1024;

// The output from the settled sample on, and the input it came from at the layout's true
// delay (codedDelayOf: less half a sample where its 2:1 converter has an even number of taps).
qualityAlignedPair aligned(const std::vector<float>& input, const std::vector<float>& output, double delay) {
    return qualityAligned(input, output, delay, SETTLED);
}

std::vector<double> octaves(double low, double high) {
    std::vector<double> edges;
    for (double f = low; f < high * 0.99; f *= 2.0) edges.push_back(f);
    edges.push_back(high);
    return edges;
}

double level(const std::vector<float>& x, double low, double high) {
    double sum = 0.0;
    for (size_t at = SETTLED; at + WINDOW <= x.size(); at += WINDOW)
        sum += qualityBandEnergies(std::vector<float>(x.begin() + long(at), x.begin() + long(at + WINDOW)), RATE, {low, high}).front();
    return 10.0 * std::log10(sum + 1e-12);
}

// The services the budgets carry: talk on mono at 47 bytes (8 kbit/s), music on parametric
// stereo at 100 bytes (17 kbit/s), and the main music services on full stereo and the
// two-stream layouts (48 to 120 kbit/s).
enum service { TALK, PARAMETRIC, MUSIC };

service serviceOf(const codedLayout& layout) {
    if (layout.streamConfig == 0) return TALK;
    return layout.streamConfig == 1 ? PARAMETRIC : MUSIC;
}

TEST(codecQualityTable, everyBudgetMeetsItsTargetsOnEveryProgramme) {
    struct programme {
        const char* name;
        std::vector<float> mono;
        double segmental[3];  // dB in the core band: talk, parametric, music
    };
    const programme programmes[] = {
        // Steady tones are what a transform coder codes best: its bits go to a few lines.
        // Talk keeps them 25 dB clean, music services to 40 dB, past the point of hearing.
        {"tone", signalSine(1000.0, AMPLITUDE, SAMPLES, RATE), {25.0, 40.0, 40.0}},
        {"two tones", signalChord({440.0, 1000.0}, AMPLITUDE / 2.0, SAMPLES, RATE), {25.0, 40.0, 40.0}},
        {"chord", signalChord({110.0, 554.4, 1318.5, 2637.0}, AMPLITUDE / 4.0, SAMPLES, RATE), {25.0, 40.0, 40.0}},
        // White noise masks itself: a perceptual coder leaves its noise at the masking
        // threshold, some 5 to 15 dB under the signal, so the figure measures the budget:
        // talk codes noise at threshold (0 dB), music services keep 10 dB in hand.
        {"noise", signalWhiteNoise(9, AMPLITUDE / 2.0, SAMPLES), {0.0, 5.0, 10.0}},
        // Clicks spend the short windows' bits; what is heard is pre-echo, which stays
        // masked with the click 5 dB (talk), 15 dB (parametric) and 20 dB (music) above it.
        {"clicks", signalClickTrain(AMPLITUDE, 2205, SAMPLES), {5.0, 15.0, 20.0}},
        // Speech at 8 kbit/s is intelligible with its timbre coloured (8 dB); music services
        // carry a voice cleanly (15 dB parametric, 20 dB music).
        {"speech-like", signalSpeechLike(4, AMPLITUDE, SAMPLES, RATE), {8.0, 15.0, 20.0}},
        // Plucked chords with a bass and a hi-hat: talk carries music as background (12 dB),
        // the parametric service as music (20 dB), the main services cleanly (30 dB).
        {"music-like", signalMusicLike(5, AMPLITUDE, SAMPLES, RATE), {12.0, 20.0, 30.0}},
    };
    // Band energies above the crossover within 2 dB: the same brightness to a listener.
    constexpr double SBR_DISTANCE = 2.0;
    // Two tones, one a side: parametric stereo carries an image, coarse at 100 bytes (10 dB
    // apart); full stereo keeps the sides 25 dB apart, past what a listener hears as mixed.
    constexpr double SEPARATION[3] = {0.0, 10.0, 25.0};
    // A chord 6 dB louder on one side comes back at 6 dB within 1 dB wherever there is an image.
    constexpr double PAN_ERROR = 1.0;
    for (const codedLayout& layout : codedLayouts) {
        if (!codedByTheGlue(layout)) continue;
        const double delay = codedDelayOf(layout);
        const codedSbrBand band = codedSbrBandOf(layout);
        const double top = 0.9 * band.crossover;
        const std::vector<double> edges = octaves(band.crossover, band.top);
        for (const programme& p : programmes) {
            const codedDecoding d = codedDecode(codedRun(layout, signalInterleaved({p.mono, p.mono})));
            const qualityAlignedPair pair = aligned(p.mono, d.output.left, delay);
            const double snr = qualitySnrInBandOverWindows(pair.input, pair.output, RATE, 20.0, top, WINDOW);
            const double segmental = qualitySegmentalSnr(pair.input, pair.output, RATE, 20.0, top, SEGMENT);
            const double distance = qualityLogSpectralDistanceOverWindows(pair.input, pair.output, RATE, edges, WINDOW);
            std::printf("%-21s %-11s SNR %5.1f dB, segmental %5.1f dB, above %4.0f Hz %4.1f dB\n", layout.name, p.name,
                        snr, segmental, band.crossover, distance);
            EXPECT_GE(segmental, p.segmental[serviceOf(layout)]) << layout.name << ", " << p.name;
            EXPECT_LE(distance, SBR_DISTANCE) << layout.name << ", " << p.name;
        }
        const std::vector<float> a = signalSine(440.0, AMPLITUDE / 2.0, SAMPLES, RATE);
        const std::vector<float> b = signalSine(1000.0, AMPLITUDE / 2.0, SAMPLES, RATE);
        const codedDecoding twoSides = codedDecode(codedRun(layout, signalInterleaved({a, b})));
        const double separation =
            std::min(level(twoSides.output.left, 400.0, 480.0) - level(twoSides.output.right, 400.0, 480.0),
                     level(twoSides.output.right, 950.0, 1050.0) - level(twoSides.output.left, 950.0, 1050.0));
        const std::vector<float> chord = signalChord({300.0, 700.0, 1500.0, 3000.0}, AMPLITUDE / 4.0, SAMPLES, RATE);
        std::vector<float> quieter(chord);
        for (float& v : quieter) v = float(v * std::pow(10.0, -6.0 / 20.0));
        const codedDecoding panned = codedDecode(codedRun(layout, signalInterleaved({chord, quieter})));
        const double pan = level(panned.output.left, 200.0, 4000.0) - level(panned.output.right, 200.0, 4000.0);
        std::printf("%-21s two tones a side: %.1f dB apart; 6 dB pan back at %.1f dB\n", layout.name, separation, pan);
        if (serviceOf(layout) == TALK) continue;
        EXPECT_GE(separation, SEPARATION[serviceOf(layout)]) << layout.name;
        EXPECT_NEAR(pan, 6.0, PAN_ERROR) << layout.name;
    }
}

// Full stereo at the smallest budgets (100 bytes, and 116, the AM modes' stereo) is narrowed
// on purpose: below about 60 kbit/s the encoder mixes a channel pair towards mono by up to
// 12 dB (W = 0.25), so that its bits go to the sound rather than the width. Mixing by that
// floor leaves equal tones a side 4.4 dB apart and brings a 6 dB pan back at 1.5 dB; the
// codec may narrow no further. A programme on one side alone starts under the encoder's
// initial attenuation and must come apart as the stage sees the empty side.
TEST(codecQualityTable, lowBudgetStereoNarrowsNoFurtherThanItsMixingFloor) {
    const double floorWeight = std::pow(10.0, -12.0 / 20.0);
    const double keep = (1.0 + floorWeight) / 2.0, cross = (1.0 - floorWeight) / 2.0;
    const double sidesApart = 20.0 * std::log10(keep / cross);
    const double half = std::pow(10.0, -6.0 / 20.0);
    const double panBack = 20.0 * std::log10((keep + cross * half) / (cross + keep * half));
    // Past its first twelve windows (about two seconds) a lone side is as far apart as the
    // music services keep two tones.
    constexpr double LONE_SIDE_APART = 25.0;
    constexpr size_t LONE_SETTLED = 12 * WINDOW;
    const std::vector<float> a = signalSine(440.0, AMPLITUDE / 2.0, SAMPLES, RATE);
    const std::vector<float> b = signalSine(1000.0, AMPLITUDE / 2.0, SAMPLES, RATE);
    const std::vector<float> loneSide = signalSine(440.0, AMPLITUDE / 2.0, 2 * SAMPLES, RATE);
    const std::vector<float> silent(loneSide.size(), 0.0f);
    const std::vector<float> chord = signalChord({300.0, 700.0, 1500.0, 3000.0}, AMPLITUDE / 4.0, SAMPLES, RATE);
    std::vector<float> quieter(chord);
    for (float& v : quieter) v = float(v * half);
    for (const codedLayout& layout : {codedLayout{"stereo at 100 bytes", 2, 100, 0, 2, 0},
                                      codedLayout{"stereo at 116 bytes", 2, 116, 0, 2, 0}}) {
        const codedDecoding twoSides = codedDecode(codedRun(layout, signalInterleaved({a, b})));
        const double separation =
            std::min(level(twoSides.output.left, 400.0, 480.0) - level(twoSides.output.right, 400.0, 480.0),
                     level(twoSides.output.right, 950.0, 1050.0) - level(twoSides.output.left, 950.0, 1050.0));
        const codedDecoding panned = codedDecode(codedRun(layout, signalInterleaved({chord, quieter})));
        const double pan = level(panned.output.left, 200.0, 4000.0) - level(panned.output.right, 200.0, 4000.0);
        const codedDecoding lone = codedDecode(codedRun(layout, signalInterleaved({loneSide, silent})));
        const std::vector<float> loneLeft(lone.output.left.begin() + long(LONE_SETTLED), lone.output.left.end());
        const std::vector<float> loneRight(lone.output.right.begin() + long(LONE_SETTLED), lone.output.right.end());
        const double loneApart = level(loneLeft, 400.0, 480.0) - level(loneRight, 400.0, 480.0);
        std::printf("%s: two tones a side %.1f dB apart (floor %.1f); 6 dB pan back at %.1f dB (floor %.1f); "
                    "a lone side %.1f dB apart once settled\n",
                    layout.name, separation, sidesApart, pan, panBack, loneApart);
        EXPECT_GE(separation, sidesApart) << layout.name;
        EXPECT_GE(pan, panBack) << layout.name;
        EXPECT_LE(pan, 6.0 + 1.0) << layout.name;
        EXPECT_GE(loneApart, LONE_SIDE_APART) << layout.name;
    }
}

}  // namespace
