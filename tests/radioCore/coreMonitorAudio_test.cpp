// The whole core in every service mode with the main programme's monitor decoding on, fed
// a different tone in each half of the digital audio words: the monitor audio messages
// give each tone back in the half it came in, above the core band's floor, at one delay
// from the first window to the last.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "radioCore/siscpdParse.h"
#include "coreSoak.h"
#include "qualityMeasures.h"
#include "testSignals.h"

namespace {

constexpr int32_t BLOCK = MPS_DIGITAL_SAMPLES;
constexpr double RATE = 44100.0;
constexpr int32_t DELAY = 8192;  // input samples before the monitor audio, in every mode
constexpr int32_t BLOCKS = 72;   // the delay and three seconds
// Not whole cycles in a block, so that a block lost or repeated moves the tone's phase.
constexpr double LOW_HALF_HZ = 1000.0, HIGH_HALF_HZ = 1500.0;
// Delays are searched within less than half the higher tone's period around DELAY.
constexpr double SEARCH = 14.0;

// Core-band SNR floors of the two halves per service mode, in the order of soakModes, 3 dB
// under what they reach with the input read between samples at the delay found. The AM
// modes' small budgets narrow the stereo image: there the other half's tone, coming through
// 5 to 20 dB down, sets the figure.
struct halfFloors {
    double low, high;
};
constexpr halfFloors FLOORS[] = {{54.0, 53.0}, {54.0, 53.0}, {54.0, 53.0}, {54.0, 53.0}, {56.0, 52.5},
                                 {55.0, 53.0}, {5.0, 4.5},   {13.5, 12.0}, {2.5, 2.0},   {2.5, 2.0}};

class monitorAudio : public testing::TestWithParam<size_t> {};

TEST_P(monitorAudio, givesTheProgrammeBackHalfByHalfAtOneDelay) {
    const soakMode& mode = soakModes[GetParam()];
    siscpd_parseReset();
    coreSoak soak(mode);
    ASSERT_EQ(soak.start(), "");

    const stereoSignal in = {signalSine(LOW_HALF_HZ, 16384.0, BLOCKS * BLOCK, RATE),
                             signalSine(HIGH_HALF_HZ, 16384.0, BLOCKS * BLOCK, RATE)};
    stereoSignal out;  // left: bits 0-15, right: bits 16-31
    std::vector<uint8_t> words(4 * BLOCK);
    for (int32_t n = 0; n < BLOCKS; ++n) {
        for (int32_t i = 0; i < BLOCK; ++i) {
            const auto at = static_cast<size_t>(n * BLOCK + i);
            const auto low = static_cast<uint16_t>(static_cast<int16_t>(std::lround(in.left[at])));
            const auto high = static_cast<uint16_t>(static_cast<int16_t>(std::lround(in.right[at])));
            const uint32_t word = static_cast<uint32_t>(high) << 16 | low;
            memcpy(words.data() + 4 * i, &word, 4);
        }
        soak.digitalSamples(words.data());
        ASSERT_EQ(soak.strobe(), 1) << "strobe " << n;
        int32_t monitored = 0;
        for (const coreMsg& m : soak.messages()) {
            if (m.outputTo != EEXPX_TO_MONITOR_AUDIO) continue;
            ASSERT_EQ(m.body.size(), MPS_AUDIO_HDR_SIZE + 4 * MPS_DIGITAL_SAMPLES);
            for (int32_t i = 0; i < BLOCK; ++i) {
                uint32_t word;
                memcpy(&word, m.body.data() + MPS_AUDIO_HDR_SIZE + 4 * i, 4);
                out.left.push_back(static_cast<int16_t>(static_cast<uint16_t>(word)));
                out.right.push_back(static_cast<int16_t>(static_cast<uint16_t>(word >> 16)));
            }
            ++monitored;
        }
        ASSERT_EQ(monitored, 1) << "strobe " << n;
    }
    EXPECT_EQ(soak.close(), 1);

    const struct {
        const char* name;
        const std::vector<float>& in;
        const std::vector<float>& out;
        double floor;
    } halves[] = {{"bits 0-15", in.left, out.left, FLOORS[GetParam()].low},
                  {"bits 16-31", in.right, out.right, FLOORS[GetParam()].high}};
    constexpr size_t window = 1024;
    for (const auto& half : halves) {
        SCOPED_TRACE(half.name);
        double first = 0.0;
        for (size_t from = DELAY + 2 * BLOCK; from + window <= half.out.size(); from += BLOCK) {
            const qualityDelayFit fit = qualityWindowDelay(half.in, half.out, from, window, DELAY, SEARCH);
            if (from == DELAY + 2 * BLOCK) first = fit.delay;
            EXPECT_NEAR(fit.delay, DELAY, 0.5) << "window at " << from;
            EXPECT_EQ(fit.delay, first) << "window at " << from;
        }
        const size_t from = DELAY + 4 * BLOCK, count = 4 * BLOCK;
        const std::vector<float> expected = qualityDelayed(half.in, first, from, count);
        const std::vector<float> got(half.out.begin() + static_cast<std::ptrdiff_t>(from),
                                     half.out.begin() + static_cast<std::ptrdiff_t>(from + count));
        const double snr = qualitySnrInBand(expected, got, RATE, 20.0, 4000.0);
        std::printf("%-5s %-10s delay %.1f, core-band SNR %.1f dB\n", mode.name, half.name, first, snr);
        EXPECT_GE(snr, half.floor);
    }
}

INSTANTIATE_TEST_SUITE_P(everyServiceMode, monitorAudio, testing::Range<size_t>(0, soakModes.size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return std::string(soakModes[info.param].name);
                         });

}  // namespace
