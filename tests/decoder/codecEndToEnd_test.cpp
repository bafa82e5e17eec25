// The real encoder's frames through the monitor decoder in every stream layout the glue
// opens: silence comes back as silence, and a 1 kHz tone at -6 dBFS comes back in the core
// band above a floor, at each layout's true delay.
#include "codedRun.h"
#include "qualityMeasures.h"
#include "ruqcEncCall.h"
#include "testSignals.h"

#include "decoder/interface/ruqcDec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr int32_t BLOCK = RUQC_DEC_SAMPLES_PER_CHANNEL;
constexpr int32_t BLOCKS = 16;
constexpr double RATE = 44100.0;
// The tone's SNR floor in the core band per stream mode, a few dB under what it reaches at
// the layout's true delay.
constexpr double SNR_FLOOR[8] = {52.0, 48.0, 55.0, 0.0, 0.0, 55.0, 55.0, 55.0};

TEST(codecEndToEnd, silenceAndAToneThroughEveryGlueLayout) {
    const std::vector<float> tone = signalSine(1000.0, 16384.0, BLOCKS * BLOCK, RATE);
    const std::vector<int16_t> tonePcm = signalInterleaved({tone, tone});
    const std::vector<int16_t> silence(static_cast<size_t>(2 * BLOCKS * BLOCK), 0);
    for (const codedLayout& layout : codedLayouts) {
        if (!codedByTheGlue(layout)) continue;
        SCOPED_TRACE(layout.name);
        const codedDecoding silent = codedDecode(codedRun(layout, silence));
        const std::vector<float>& quiet = silent.output.left;
        ASSERT_EQ(quiet.size(), silence.size() / 2);
        EXPECT_EQ(silent.unclean, 0);
        for (size_t i = 0; i < quiet.size(); ++i) ASSERT_LE(std::abs(quiet[i]), 1.0f) << "sample " << i;

        const codedDecoding toneBack = codedDecode(codedRun(layout, tonePcm));
        const std::vector<float>& decoded = toneBack.output.left;
        EXPECT_EQ(toneBack.unclean, 0);
        const double delay = codedDelayOf(layout);
        const size_t from = static_cast<size_t>(delay) + 4 * BLOCK, n = 4 * BLOCK;
        const std::vector<float> ref = qualityDelayed(tone, delay, from, n);
        const std::vector<float> got(decoded.begin() + static_cast<std::ptrdiff_t>(from),
                                     decoded.begin() + static_cast<std::ptrdiff_t>(from + n));
        const double snr = qualitySnrInBand(ref, got, RATE, 20.0, 4000.0);
        std::printf("%-22s 1 kHz SNR %.1f dB\n", layout.name, snr);
        EXPECT_GE(snr, SNR_FLOOR[layout.streamConfig]);
    }
}

// How far the decoded channel lags a tone of the input beyond `expected` samples, from the
// tone's phase over a Hann-windowed stretch; known only modulo the tone's period, so the
// result lies within half a period of 0.
double phaseLagBeyond(const std::vector<float>& decoded, double hz, size_t from, size_t n, double expected) {
    const double w = 2.0 * M_PI * hz / RATE;
    double c = 0.0, s = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double weighted = decoded[from + i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n)));
        c += weighted * std::cos(w * double(from + i));
        s += weighted * std::sin(w * double(from + i));
    }
    return std::remainder(std::atan2(-c, s) - w * expected, 2.0 * M_PI) / w;
}

// Every layout, parametric stereo with its downmix path as well as the layouts through the
// 2:1 converter, decodes at its true delay: the delay the encoder's stage build reports, less
// the half sample it rounds where the converter has an even number of taps. Three tones whose
// periods share no common multiple below a second tell a lag of whole samples from a
// fraction.
TEST(codecEndToEnd, everyLayoutDecodesAtItsTrueDelay) {
    constexpr double TONES[] = {997.0, 1499.0, 2503.0};
    std::vector<float> chord(static_cast<size_t>(BLOCKS * BLOCK), 0.0f);
    for (const double hz : TONES) {
        const std::vector<float> tone = signalSine(hz, 5000.0, BLOCKS * BLOCK, RATE);
        for (size_t i = 0; i < chord.size(); ++i) chord[i] += tone[i];
    }
    const std::vector<int16_t> pcm = signalInterleaved({chord, chord});
    int32_t halfAhead = 0;
    for (const codedLayout& layout : codedLayouts) {
        SCOPED_TRACE(layout.name);
        const ruqcEncHandle reference(openGlueLayout({layout.coreBytes, layout.enhancedBytes, layout.coreMode,
                                                      layout.enhancedMode}));
        ASSERT_NE(reference, nullptr);
        const int32_t reported = reinterpret_cast<const ruqcEncoder*>(reference.get())->delay;
        double delay = 0.0;
        ASSERT_EQ(ruqcEncGetExactDelay(reference.get(), &delay), 1);
        EXPECT_EQ(reported, CODED_DELAY);
        if (delay != reported) ++halfAhead;
        const std::vector<float> decoded = codedDecode(codedRun(layout, pcm)).output.left;
        for (const double hz : TONES) {
            const double lag = phaseLagBeyond(decoded, hz, static_cast<size_t>(delay + 4 * BLOCK), 4 * BLOCK, delay);
            std::printf("%-26s %4.0f Hz: decoded at %.2f, true delay %.1f, reported %d\n", layout.name, hz,
                        delay + lag, delay, reported);
            // A few hundredths for the tones' intermodulation at the smallest budget.
            EXPECT_LE(std::abs(lag), 0.06) << hz << " Hz";
        }
    }
    // Both kinds are among the layouts: the rounding is seen, not assumed.
    EXPECT_GT(halfAhead, 0);
    EXPECT_LT(halfAhead, static_cast<int32_t>(std::size(codedLayouts)));
}

}  // namespace
