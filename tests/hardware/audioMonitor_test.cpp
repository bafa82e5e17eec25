// The digital playback by monitor source, as the simulated card plays it out: silence with
// the headers kept, the digital input, the analog input in its place, a test tone of the
// configured frequency, level and channels, and the five-second test pulse.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "audioControlRig.h"
#include "hardware/audioControlItems.h"
#include "hardware/sim/simAudioSource.h"

namespace items = audioControlItems;

namespace {

constexpr double fullScale24 = 8388608.0;

simCardConfig recordingCard(size_t pairs) {
    simCardConfig config;
    config.sources[simAnalog].kind = simSourceKind::positionRamp;
    config.sources[simDigital].kind = simSourceKind::positionWords;
    config.recordPairs = pairs;
    return config;
}

// The recorded digital output after a run of the card with the monitor source given.
std::vector<simOutputPair> playedWith(int monitorSource, double seconds, size_t pairs,
                                      const std::function<void(videvi_config&)>& settings = nullptr) {
    audioControlRig rig(recordingCard(pairs));
    rig.config->setIntValue(items::monitorSource, monitorSource);
    if (settings) settings(*rig.config);
    rig.start();
    rig.run(static_cast<int64_t>(seconds * 44100));
    const simCardCounters counters = rig.model.counters();
    EXPECT_EQ(counters.streams[simDigital].playHeaderErrors, 0u) << "every played block keeps its header";
    return rig.model.recordedOutput(simDigital);
}

// Amplitude of the component at hz, in 24-bit full scale, over whole seconds of samples.
double amplitudeAt(const std::vector<double>& samples, double hz) {
    const double w = 2.0 * M_PI * hz / 44100.0;
    double re = 0.0, im = 0.0;
    for (size_t n = 0; n < samples.size(); ++n) {
        re += samples[n] * std::cos(w * static_cast<double>(n));
        im -= samples[n] * std::sin(w * static_cast<double>(n));
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(samples.size()) / fullScale24;
}

}  // namespace

// Sources 0 to 3: after the first second, every played pair against the input it comes from.
TEST(audioMonitor, sourcesPlaySilenceTheDigitalOrTheAnalogInput) {
    struct monitorCase {
        int source;
        const char* what;
        std::function<void(uint32_t position, int32_t& left, int32_t& right)> expected;
    };
    const monitorCase cases[] = {
        {0, "silence", [](uint32_t, int32_t& l, int32_t& r) { l = r = 0; }},
        {1, "digital input",
         [](uint32_t p, int32_t& l, int32_t& r) {
             l = simAudioSource::wordsLeft(p);
             r = simAudioSource::wordsRight(p);
         }},
        {2, "live analog",
         [](uint32_t p, int32_t& l, int32_t& r) {
             l = simAudioSource::rampLeft(p);
             r = simAudioSource::rampRight(p);
         }},
        {3, "delayed analog",
         [](uint32_t p, int32_t& l, int32_t& r) {
             l = simAudioSource::rampLeft(p);
             r = simAudioSource::rampRight(p);
         }},
    };
    for (const monitorCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<simOutputPair> played = playedWith(c.source, 2.0, 44100);
        ASSERT_EQ(played.size(), 44100u);
        int wrong = 0;
        for (const simOutputPair& pair : played) {
            int32_t left = 0, right = 0;
            c.expected(pair.position, left, right);
            if (pair.left != left || pair.right != right) ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "first played position " << played.front().position;
    }
}

// Source 4: the tone's frequency and level (Monitor_Vol in dBFS) on the channels chosen.
TEST(audioMonitor, theToneHasItsFrequencyLevelAndChannels) {
    const double volume = -12.0;
    const double hz = 1000.0;
    const double expected = std::pow(10.0, volume / 20.0);
    struct channelCase {
        int choice;  // 0 both, 1 right only, 2 left only
        bool left;
        bool right;
    };
    for (const channelCase c : {channelCase{0, true, true}, channelCase{1, false, true}, channelCase{2, true, false}}) {
        SCOPED_TRACE(c.choice);
        const std::vector<simOutputPair> played = playedWith(4, 2.0, 44100, [&](videvi_config& config) {
            config.setFloatValue(items::monitorVolume, static_cast<float>(volume));
            config.setIntValue(items::toneFrequency, static_cast<int32_t>(hz));
            config.setIntValue(items::toneChannels, c.choice);
        });
        ASSERT_EQ(played.size(), 44100u);
        std::vector<double> left, right;
        for (const simOutputPair& pair : played) {
            left.push_back(pair.left);
            right.push_back(pair.right);
        }
        EXPECT_NEAR(amplitudeAt(left, hz), c.left ? expected : 0.0, 0.002);
        EXPECT_NEAR(amplitudeAt(right, hz), c.right ? expected : 0.0, 0.002);
        EXPECT_LT(amplitudeAt(left, 1100.0), 0.002) << "nothing beside the tone";
    }
}

// Source 5: 22051 samples of tone in every 220500. The pulse counter and the tone's phase
// start together, so the pulse's first and last samples fall on zero crossings of the
// tone (0 or, from rounding, -1): 22049 of its samples sound.
TEST(audioMonitor, thePulseSoundsFor22051SamplesInEvery220500) {
    const std::vector<simOutputPair> played = playedWith(5, 11.0, 11 * 44100, [](videvi_config& config) {
        config.setIntValue(items::toneFrequency, 1009);  // prime: no other zero crossing in a pulse
    });
    auto sounds = [](const simOutputPair& pair) { return std::abs(pair.left) > 1; };
    std::vector<uint32_t> starts;
    std::vector<uint32_t> lengths;
    size_t n = 0;
    while (n < played.size()) {
        while (n < played.size() && !sounds(played[n])) ++n;
        if (n >= played.size()) break;
        const size_t first = n;
        size_t last = n;
        // A pulse ends at the first run of a thousand silent samples.
        while (n < played.size() && n - last < 1000) {
            if (sounds(played[n])) last = n;
            ++n;
        }
        if (first > 0 && n < played.size()) {
            starts.push_back(played[first].position);
            lengths.push_back(static_cast<uint32_t>(last - first + 1));
        }
    }
    ASSERT_GE(starts.size(), 2u);
    for (uint32_t length : lengths) EXPECT_EQ(length, 22049u);
    for (size_t i = 1; i < starts.size(); ++i) EXPECT_EQ(starts[i] - starts[i - 1], 220500u);
}
