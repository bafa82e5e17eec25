// A click train through the encoder and the monitor decoder: in every stream layout the
// glue opens, each click comes out of the core band at the layout's delay, and out of the
// SBR band (above the crossover) at the same time, so the high band of a transient is
// neither early nor late.
#include "codedRun.h"
#include "testSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr double RATE = 44100.0;
constexpr int32_t BLOCK = 2048;
constexpr int32_t BLOCKS = 40;
constexpr int32_t PERIOD = 3001;           // odd, so clicks fall at every place in a frame
constexpr int32_t FIRST_CLICK = 3 * PERIOD;  // comes out well past the decoder's start-up
constexpr int32_t SEARCH = 512;     // around the click plus the layout's delay
constexpr int32_t SMOOTHING = 16;  // half-width of the energy envelope
constexpr int32_t TAPS = 255;
constexpr double CORE_TOP = 3000.0;      // Hz, below every layout's crossover
constexpr double EDGE_MARGIN = 1000.0;   // Hz kept from the crossover and the coded top

// Linear-phase band-pass (a low-pass when low is 0) by windowed sinc, centred so that it
// adds no delay.
std::vector<float> bandPassed(const std::vector<float>& x, double low, double high) {
    std::vector<double> taps(TAPS);
    const int32_t half = TAPS / 2;
    for (int32_t i = 0; i < TAPS; ++i) {
        const double t = i - half;
        const auto sinc = [&](double hz) {
            return t == 0.0 ? 2.0 * hz / RATE : std::sin(2.0 * M_PI * hz / RATE * t) / (M_PI * t);
        };
        const double blackman = 0.42 - 0.5 * std::cos(2.0 * M_PI * i / (TAPS - 1)) +
                                0.08 * std::cos(4.0 * M_PI * i / (TAPS - 1));
        taps[static_cast<size_t>(i)] = (sinc(high) - sinc(low)) * blackman;
    }
    std::vector<float> y(x.size(), 0.0f);
    for (size_t n = 0; n < x.size(); ++n) {
        double sum = 0.0;
        for (int32_t i = 0; i < TAPS; ++i) {
            const auto at = static_cast<std::ptrdiff_t>(n) + i - half;
            if (at >= 0 && at < static_cast<std::ptrdiff_t>(x.size())) sum += taps[static_cast<size_t>(i)] * x[static_cast<size_t>(at)];
        }
        y[n] = static_cast<float>(sum);
    }
    return y;
}

// Where the band's energy around centre first reaches half its peak, walking back from the peak.
struct arrival {
    int32_t onset;
    double energy;  // the envelope's peak
};
arrival arrivalNear(const std::vector<float>& band, int32_t centre) {
    std::vector<double> envelope(2 * SEARCH + 1, 0.0);
    for (int32_t k = -SEARCH; k <= SEARCH; ++k) {
        double sum = 0.0;
        for (int32_t i = -SMOOTHING; i <= SMOOTHING; ++i) {
            const double v = band[static_cast<size_t>(centre + k + i)];
            sum += v * v;
        }
        envelope[static_cast<size_t>(k + SEARCH)] = sum;
    }
    const auto peak = static_cast<int32_t>(std::max_element(envelope.begin(), envelope.end()) - envelope.begin());
    int32_t onset = peak;
    while (onset > 0 && envelope[static_cast<size_t>(onset - 1)] >= envelope[static_cast<size_t>(peak)] / 2) --onset;
    return {centre - SEARCH + onset, envelope[static_cast<size_t>(peak)]};
}

TEST(codecClickAlignment, theSbrBandArrivesWithTheCoreBandInEveryGlueLayout) {
    const std::vector<float> clicks = signalClickTrain(20000.0, PERIOD, BLOCKS * BLOCK);
    const std::vector<int16_t> pcm = signalInterleaved({clicks, clicks});
    for (const codedLayout& layout : codedLayouts) {
        if (!codedByTheGlue(layout)) continue;
        SCOPED_TRACE(layout.name);
        const codedSbrBand sbr = codedSbrBandOf(layout);
        ASSERT_GT(sbr.top, sbr.crossover + 3 * EDGE_MARGIN);
        const double low = sbr.crossover + EDGE_MARGIN, high = sbr.top - EDGE_MARGIN;
        const std::vector<float> inputCore = bandPassed(clicks, 0.0, CORE_TOP);
        const std::vector<float> inputHigh = bandPassed(clicks, low, high);
        const int32_t delay = CODED_DELAY;
        const codedDecoding decoding = codedDecode(codedRun(layout, pcm));
        ASSERT_EQ(decoding.output.left.size(), clicks.size());
        int32_t worst = 0;
        double quietest = 1e9;
        for (const std::vector<float>* out : {&decoding.output.left, &decoding.output.right}) {
            const std::vector<float> core = bandPassed(*out, 0.0, CORE_TOP);
            const std::vector<float> band = bandPassed(*out, low, high);
            for (int32_t click = FIRST_CLICK; click + delay + SEARCH + SMOOTHING < BLOCKS * BLOCK; click += PERIOD) {
                const arrival inCore = arrivalNear(core, click + delay);
                const arrival inSbr = arrivalNear(band, click + delay);
                const double level = 10.0 * std::log10(inSbr.energy / arrivalNear(inputHigh, click).energy);
                EXPECT_NEAR(inCore.onset - delay, arrivalNear(inputCore, click).onset, 4) << "click at " << click;
                EXPECT_LE(std::abs(inSbr.onset - inCore.onset), 64) << "click at " << click;
                EXPECT_GE(level, -20.0) << "click at " << click;
                worst = std::max(worst, std::abs(inSbr.onset - inCore.onset));
                quietest = std::min(quietest, level);
            }
        }
        std::printf("%-22s SBR band %.0f..%.0f Hz: onsets at most %d samples apart, SBR click level >= %.1f dB\n",
                    layout.name, low, high, worst, quietest);
    }
}

}  // namespace
