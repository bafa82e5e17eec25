// The card model's audio: position-coded capture across the counter wrap, playback
// through the diversity delay, the relay, the audio status register and the levels, and
// its sound-file and built-in mix sources.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "hardware/sim/simAudioSource.h"
#include "hardware/sim/simMixSignal.h"
#include "qualityMeasures.h"
#include "simCardRig.h"
#include "tempDir.h"
#include "toneFile.h"
#include "toneMeasure.h"

using namespace cardRegister;

namespace {

constexpr uint32_t analogCapture = 0;
constexpr uint32_t analogPlayback = 1;
constexpr uint32_t digitalCapture = 2;

simCardConfig rampConfig(uint32_t startOffset = 0, size_t recordPairs = 0) {
    simCardConfig config;
    config.sources[simAnalog].kind = simSourceKind::positionRamp;
    config.sources[simDigital].kind = simSourceKind::positionRamp;
    config.startOffsets = {startOffset, startOffset};
    config.recordPairs = recordPairs;
    return config;
}

// Position of the first sample of a block, from its header (analog first, digital last).
uint32_t firstPosition(const std::vector<uint32_t>& w, int stream) {
    return stream == simAnalog ? w[0] >> 8 : ((w[2 * 512] >> 8) - 512) & cardAudio::counterMask;
}

void expectRampBlock(const std::vector<uint32_t>& w, int stream, uint32_t first) {
    const uint32_t header = stream == simAnalog ? 0 : 512;
    ASSERT_EQ(w[2 * header] & 0xF, cardAudio::headerLeftNibble);
    ASSERT_EQ(w[2 * header + 1] & 0xF, cardAudio::headerRightNibble);
    ASSERT_EQ(firstPosition(w, stream), first);
    const uint32_t sampleStart = stream == simAnalog ? 1 : 0;
    for (uint32_t i = 0; i < 512; ++i) {
        const uint32_t position = (first + i) & cardAudio::counterMask;
        ASSERT_EQ(static_cast<int32_t>(w[2 * (sampleStart + i)]) >> 8, simAudioSource::rampLeft(position));
        ASSERT_EQ(static_cast<int32_t>(w[2 * (sampleStart + i) + 1]) >> 8, simAudioSource::rampRight(position));
        ASSERT_EQ(w[2 * (sampleStart + i)] & 0xFF, 0u);
    }
}


// One block period's work of the audio control on the analog path: each captured block
// goes to the output, played blocks come back free and capture gets its blocks again.
void loopCaptureToPlayback(simCardRig& rig, std::deque<uint32_t>& captureFree, std::deque<uint32_t>& playFree) {
    scriptedDmaHost& capture = *rig.hosts[analogCapture];
    while (!capture.completed.empty() && !playFree.empty()) {
        const uint32_t from = capture.completed.front().physical;
        const uint32_t to = playFree.front();
        std::memcpy(rig.memory(to), rig.memory(from), cardAudio::blockBytes);
        if (!rig.hosts[analogPlayback]->queue({to, cardAudio::blockBytes, 0})) break;
        playFree.pop_front();
        capture.completed.pop_front();
        captureFree.push_back(from);
    }
    scriptedDmaHost& play = *rig.hosts[analogPlayback];
    while (!play.completed.empty()) {
        playFree.push_back(play.completed.front().physical);
        play.completed.pop_front();
    }
    rig.feedCapture(analogCapture, captureFree);
}

}  // namespace

TEST(simCardAudio, positionCodedCaptureCrossesTheCounterWrapSampleBySample) {
    const uint32_t start = (1u << 24) - 40 * 512 - 100;
    simCardRig rig(rampConfig(start));
    std::deque<uint32_t> analogFree;
    std::deque<uint32_t> digitalFree;
    for (int i = 0; i < 16; ++i) analogFree.push_back(rig.newBlock());
    for (int i = 0; i < 16; ++i) digitalFree.push_back(rig.newBlock());
    rig.startCapture(cardBit::analogCapture | cardBit::digitalCapture);
    EXPECT_EQ(rig.card.read32(analogCaptureCount), start);
    EXPECT_EQ(rig.card.read32(digitalCaptureCount), start);
    rig.feedCapture(analogCapture, analogFree);
    rig.feedCapture(digitalCapture, digitalFree);

    uint32_t expected[2] = {start, start};
    std::deque<uint32_t>* freeLists[2] = {&analogFree, &digitalFree};
    const uint32_t engines[2] = {analogCapture, digitalCapture};
    for (int step = 0; step < 120; ++step) {
        rig.step();
        for (int s = 0; s < 2; ++s) {
            scriptedDmaHost& host = *rig.hosts[engines[s]];
            while (!host.completed.empty()) {
                const uint32_t physical = host.completed.front().physical;
                host.completed.pop_front();
                expectRampBlock(blockWords(rig.memory(physical)), s, expected[s]);
                if (HasFatalFailure()) return;
                expected[s] = (expected[s] + 512) & cardAudio::counterMask;
                freeLists[s]->push_back(physical);
            }
            rig.feedCapture(engines[s], *freeLists[s]);
        }
    }
    // Past the wrap, and nothing lost on the way.
    EXPECT_LT(expected[0], 100000u);
    EXPECT_LT(expected[1], 100000u);
    EXPECT_EQ(rig.card.counters().streams[simAnalog].captureLosses, 0u);
    EXPECT_EQ(rig.card.counters().streams[simDigital].captureLosses, 0u);
    EXPECT_TRUE(rig.card.modelErrors().empty());
}

TEST(simCardAudio, starvedCaptureLosesBlocksWhileTheCountersRunOn) {
    simCardConfig config = rampConfig(1000);
    config.captureFifoBlocks = 1;
    simCardRig rig(config);
    rig.startCapture(cardBit::digitalCapture);
    rig.card.advanceSamples(10 * 512);
    EXPECT_EQ(rig.card.read32(digitalCaptureCount), 1000u + 10 * 512);
    EXPECT_EQ(rig.card.counters().streams[simDigital].captureLosses, 9u);
    const uint32_t status = rig.card.read32(audioStatus);
    EXPECT_TRUE(status & cardBit::captureLoss << cardBit::digitalShift);
    EXPECT_TRUE(rig.card.read32(intStatus) & cardBit::audioStatusChanged);
    // Latched events clear when written back; the enables stay.
    rig.card.write32(audioStatus, status);
    EXPECT_EQ(rig.card.read32(audioStatus) & 0xFFFF & ~(cardBit::silence | cardBit::silence << 8), 0u);
    EXPECT_EQ(rig.card.read32(audioStatus) & 0xFFFF0000, 0xFFFF0000);
    // Capture off and on again restarts the counter at the start offset, and counts the
    // start; a write that leaves it on does not.
    EXPECT_EQ(rig.card.counters().streams[simDigital].captureStarts, 1u);
    rig.card.write32(audioControl, cardBit::digitalCapture);
    EXPECT_EQ(rig.card.counters().streams[simDigital].captureStarts, 1u);
    rig.card.write32(audioControl, 0);
    rig.card.write32(audioControl, cardBit::digitalCapture);
    EXPECT_EQ(rig.card.read32(digitalCaptureCount), 1000u);
    EXPECT_EQ(rig.card.counters().streams[simDigital].captureStarts, 2u);
    EXPECT_EQ(rig.card.counters().streams[simAnalog].captureStarts, 0u);
}

TEST(simCardAudio, playbackEqualsTheInputDelayedByTheRegisterOnceTheRampSettles) {
    struct caseRow {
        uint32_t delay;
        int steps;       // blocks run
        size_t checked;  // output samples checked at the end, all after the ramp
    };
    // Both delays exceed what the blocks spend in the two engines; the second outgrows the
    // delay line's first length during the ramp, and the checked outputs include samples
    // played before it grew.
    const caseRow rows[] = {{40000, 400, 20000}, {100000, 500, 50000}};
    constexpr uint32_t rate = 2;  // the delay moves by half a sample per sample
    for (const caseRow& row : rows) {
        SCOPED_TRACE(row.delay);
        simCardRig rig(rampConfig(0, 1 << 16));
        std::deque<uint32_t> captureFree;
        std::deque<uint32_t> playFree;
        for (int i = 0; i < 16; ++i) captureFree.push_back(rig.newBlock());
        for (int i = 0; i < 32; ++i) playFree.push_back(rig.newBlock());
        constexpr int startBlocks = 40;
        uint64_t underrunsAtStart = 0;
        rig.card.write32(analogDiversity, rate << 20 | row.delay);
        rig.startCapture(cardBit::analogCapture);
        rig.feedCapture(analogCapture, captureFree);

        for (int step = 0; step < row.steps; ++step) {
            rig.step();
            loopCaptureToPlayback(rig, captureFree, playFree);
            if (step == 4) {
                // Ramping: half a sample of delay for every sample so far.
                const simCardCounters c = rig.card.counters();
                EXPECT_NEAR(c.currentDelay[simAnalog], std::min<double>(row.delay, c.captureCount[simAnalog] / 2.0),
                            1.0);
            }
            // Once the played blocks have caught up with the output (it moves at half speed
            // while the delay grows) every sample is there to play: the output repeats a
            // position while the delay grows, it never runs dry.
            if (step == startBlocks) underrunsAtStart = rig.card.counters().streams[simAnalog].playUnderruns;
        }
        const simCardCounters c = rig.card.counters();
        EXPECT_EQ(c.streams[simAnalog].playUnderruns, underrunsAtStart);
        EXPECT_EQ(c.currentDelay[simAnalog], row.delay);
        EXPECT_EQ((c.captureCount[simAnalog] - c.outputCount[simAnalog]) & cardAudio::counterMask, row.delay);
        EXPECT_EQ(rig.card.read32(analogOutputCount),
                  (rig.card.read32(analogCaptureCount) - row.delay) & cardAudio::counterMask);
        const std::vector<simOutputPair> out = rig.card.recordedOutput(simAnalog);
        ASSERT_GT(out.size(), row.checked);
        // The last output samples: each is the input of its position, in order.
        for (size_t i = out.size() - row.checked; i < out.size(); ++i) {
            ASSERT_EQ(out[i].left, simAudioSource::rampLeft(out[i].position)) << i;
            ASSERT_EQ(out[i].right, simAudioSource::rampRight(out[i].position)) << i;
            ASSERT_EQ(out[i].position, (out[i - 1].position + 1) & cardAudio::counterMask) << i;
        }
        EXPECT_EQ(out.back().position, (c.captureCount[simAnalog] - row.delay - 1) & cardAudio::counterMask);
    }
}

// The host stalls the analog output for longer than the delay, then hands over every
// block it kept: the engine takes the backlog at once, so once it is through the output
// plays every sample again instead of staying behind the delay for good.
TEST(simCardAudio, playbackCatchesUpAfterTheHostStalledLongerThanTheDelay) {
    constexpr uint32_t delay = 20000;
    constexpr int stallFrom = 60;
    constexpr int stallBlocks = 60;  // 30,720 samples, more than the delay
    constexpr int caughtUpBy = stallFrom + stallBlocks + 40;
    constexpr int steps = caughtUpBy + 100;
    simCardRig rig(rampConfig(0, 1 << 16));
    std::deque<uint32_t> captureFree;
    std::deque<uint32_t> playFree;
    for (int i = 0; i < stallBlocks + 16; ++i) captureFree.push_back(rig.newBlock());
    for (int i = 0; i < stallBlocks + 32; ++i) playFree.push_back(rig.newBlock());
    rig.card.write32(analogDiversity, 2u << 20 | delay);
    rig.startCapture(cardBit::analogCapture);
    rig.feedCapture(analogCapture, captureFree);
    uint64_t underrunsWhenCaughtUp = 0;
    for (int step = 0; step < steps; ++step) {
        rig.step();
        if (step >= stallFrom && step < stallFrom + stallBlocks) {
            rig.feedCapture(analogCapture, captureFree);
        } else {
            loopCaptureToPlayback(rig, captureFree, playFree);
        }
        if (step == caughtUpBy) underrunsWhenCaughtUp = rig.card.counters().streams[simAnalog].playUnderruns;
    }
    EXPECT_GT(underrunsWhenCaughtUp, 0u) << "the stall ran the output dry";
    EXPECT_EQ(rig.card.counters().streams[simAnalog].playUnderruns, underrunsWhenCaughtUp);
}

TEST(simCardAudio, theRelayRoutesTheAnalogInputToTheOutput) {
    struct caseRow {
        bool requested;
        bool handSwitch;
    };
    for (const caseRow row : {caseRow{true, false}, caseRow{false, true}, caseRow{false, false}}) {
        simCardRig rig(rampConfig(0, 4096));
        rig.card.setBypassSwitch(row.handSwitch);
        rig.card.write32(boardControl, row.requested ? cardBit::relayBypass : 0);
        const bool bypass = row.requested || row.handSwitch;
        EXPECT_EQ(rig.card.read32(boardStatus), bypass ? 0u : cardBit::relayNormal);
        rig.card.write32(analogDiversity, 1000);
        rig.startCapture(cardBit::analogCapture);
        rig.card.advanceSamples(2048);
        const std::vector<simOutputPair> out = rig.card.recordedOutput(simAnalog);
        ASSERT_EQ(out.size(), 2048u);
        for (size_t i = 0; i < out.size(); ++i) {
            if (bypass) {
                ASSERT_EQ(out[i].position, i);
                ASSERT_EQ(out[i].left, simAudioSource::rampLeft(static_cast<uint32_t>(i)));
            } else {
                ASSERT_EQ(out[i].left, 0);  // nothing played
            }
        }
    }
}

TEST(simCardAudio, aHeldUnderrunRaisesItsInterruptOncePerBlock) {
    simCardRig rig(rampConfig());
    rig.startCapture(cardBit::analogCapture);
    // The playback engine runs with nothing to play.
    rig.card.write32(dmaControl, (rig.card.read32(dmaControl) & ~cardBit::engineReset(analogPlayback)) |
                                     cardBit::engineRun(analogPlayback));
    int interrupts = 0;
    for (int block = 0; block < 10; ++block) {
        rig.card.advanceSamples(512);
        const uint32_t status = rig.card.read32(intStatus);
        if (status & cardBit::audioStatusChanged) {
            ++interrupts;
            rig.card.write32(audioStatus, rig.card.read32(audioStatus));
            rig.card.write32(intStatus, status);
        }
    }
    EXPECT_EQ(rig.card.counters().streams[simAnalog].playUnderruns, 10u);
    EXPECT_EQ(interrupts, 10);
}

TEST(simCardAudio, levelsSilenceLockAndMeasuredRates) {
    simCardConfig config;
    config.sources[simAnalog].kind = simSourceKind::tone;
    config.sources[simAnalog].toneHz = 1000.0;
    config.sources[simAnalog].toneDbfs = -20.0;
    config.sources[simDigital].rateHz = 48000.0;
    config.sources[simDigital].locked = false;
    simCard card(config);
    card.write32(audioControl, cardBit::analogCapture | cardBit::digitalCapture);
    card.advanceSamples(4096);
    // A sine at -20 dBFS: mean power 0.005, peak 0.01 of full scale, in Q15.
    const uint32_t level = card.read32(analogLevel1);
    EXPECT_NEAR(level & 0xFFFF, 0.005 * 32767, 3);
    EXPECT_NEAR(level >> 16, 0.01 * 32767, 3);
    const uint32_t status = card.read32(audioStatus);
    EXPECT_FALSE(status & cardBit::silence);
    EXPECT_FALSE(status & cardBit::unlocked);
    EXPECT_TRUE(status & cardBit::silence << cardBit::digitalShift);
    EXPECT_TRUE(status & cardBit::unlocked << cardBit::digitalShift);
    EXPECT_EQ(card.converterRegister(0, 0x32) << 8 | card.converterRegister(0, 0x33), 0x0800);
    EXPECT_EQ(card.converterRegister(1, 0x32) << 8 | card.converterRegister(1, 0x33), 0x08B5);
}

TEST(simCardAudio, aToneIsTheSineOfItsPositionUpToTheCounterWrap) {
    // Whole-hertz tones repeat after 44100 / gcd(hz, 44100) samples; others do not.
    for (const double hz : {1000.0, 997.0, 1.0, 440.5}) {
        simSourceConfig config;
        config.kind = simSourceKind::tone;
        config.toneHz = hz;
        config.toneDbfs = -6.0;
        simAudioSource source;
        std::string error;
        ASSERT_TRUE(source.configure(config, error));
        const double amplitude = 8388607.0 * std::pow(10.0, -6.0 / 20.0);
        for (const uint32_t position : {0u, 1u, 440u, 441u, 44099u, 44100u, 123457u, 0xFFFFFEu, 0xFFFFFFu}) {
            int32_t left = 0, right = 0;
            source.sample(position, left, right);
            const double expected = amplitude * std::sin(2.0 * M_PI * hz * position / 44100.0);
            EXPECT_NEAR(left, expected, 1.0) << hz << " Hz at " << position;
            EXPECT_EQ(right, left);
        }
    }
}

TEST(simCardAudio, aWavFileSourcePlaysItsFramesInALoop) {
    tempDir dir;
    const std::string path = dir.file("input.wav");
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    std::vector<int> frames;
    for (int i = 0; i < 1000; ++i) {
        frames.push_back(i * 256 * 256);
        frames.push_back(-i * 256 * 256);
    }
    {
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        sf_writef_int(file, frames.data(), 1000);
        sf_close(file);
    }
    simAudioSource source;
    std::string error;
    simSourceConfig config;
    config.kind = simSourceKind::wavFile;
    config.wavPath = path;
    ASSERT_TRUE(source.configure(config, error)) << error;
    for (uint32_t position : {0u, 1u, 999u, 1000u, 2345u}) {
        int32_t left = 0;
        int32_t right = 0;
        source.sample(position, left, right);
        EXPECT_EQ(left, static_cast<int32_t>(position % 1000) * 256) << position;
        EXPECT_EQ(right, -static_cast<int32_t>(position % 1000) * 256) << position;
    }
    config.wavPath = dir.file("missing.wav");
    EXPECT_FALSE(source.configure(config, error));
    EXPECT_EQ(source.config().kind, simSourceKind::silence);
}

TEST(simCardAudio, aSoundFileIsHeardAtItsOwnPitchAndLevelWhateverItsRate) {
    struct row {
        int rate, channels;
        double hz;
    };
    const row rows[] = {{8000, 1, 440.0}, {22050, 2, 1000.0}, {48000, 2, 1000.0}, {96000, 2, 1000.0}};
    tempDir dir;
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz, " << r.channels << " channels");
        const std::string path = dir.file("tone" + std::to_string(r.rate) + ".wav");
        std::string written;
        ASSERT_TRUE(writeToneFile(path, r.rate, r.channels, r.hz, 0.1, 2.0, &written)) << written;
        simAudioSource source;
        simSourceConfig config;
        config.kind = simSourceKind::wavFile;
        config.wavPath = path;
        std::string error;
        ASSERT_TRUE(source.configure(config, error)) << error;
        std::vector<float> left, right;
        for (uint32_t position = 0; position < 88200; ++position) {
            int32_t l = 0, rr = 0;
            source.sample(position, l, rr);
            left.push_back(static_cast<float>(l));
            right.push_back(static_cast<float>(rr));
        }
        for (const std::vector<float>* channel : {&left, &right}) {
            const toneMeasure tone = measureTone(*channel, 44100.0, 4410, 44100);
            EXPECT_NEAR(tone.hz, r.hz, 0.1);
            EXPECT_NEAR(20.0 * std::log10(tone.peak / 8388608.0), -20.0, 0.1);
        }
        // Two seconds of the file loop after two seconds at the card's rate.
        int32_t l0 = 0, r0 = 0, l1 = 0, r1 = 0;
        source.sample(1000, l0, r0);
        source.sample(1000 + 88200, l1, r1);
        EXPECT_EQ(l0, l1);
    }
}

TEST(simCardAudio, aFileTheCardCannotHearIsRefusedWithItsReason) {
    tempDir dir;
    const std::string text = dir.file("notes.txt");
    FILE* file = fopen(text.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("not a sound file\n", file);
    fclose(file);
    const std::string surround = dir.file("surround.wav");
    const std::string empty = dir.file("empty.wav");
    std::string written;
    ASSERT_TRUE(writeToneFile(surround, 44100, 5, 1000.0, 0.1, 0.1, &written)) << written;
    ASSERT_TRUE(writeToneFile(empty, 44100, 2, 1000.0, 0.1, 0.0, &written)) << written;
    // A -12 dBFS tone of a second in 32-bit or 64-bit floats, with samples that are no
    // number or infinite, each on a channel of its own where there are two, at the card's
    // rate and at another that is converted: checked before the conversion spreads them. A
    // 64-bit file's finite sample beyond what a 32-bit float holds is no such sample.
    struct nonFiniteFile {
        int rate, channels;
        std::vector<std::pair<double, double>> spoilt;  // at seconds, a value
        bool wide = false;                              // 64-bit floats
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::pair<double, double>> allThree = {{0.25, nan}, {0.5, inf}, {0.75, -inf}};
    const nonFiniteFile spoiltFiles[] = {{44100, 2, allThree},
                                         {48000, 2, allThree},
                                         {48000, 1, {{0.5, inf}}},
                                         {44100, 1, {{0.75, -inf}}},
                                         {44100, 2, allThree, true},
                                         {48000, 2, {{0.25, 1e300}, {0.5, nan}, {0.75, -3.5e38}}, true}};
    std::vector<std::string> spoilt;
    for (const nonFiniteFile& f : spoiltFiles) {
        const std::vector<float> tone = toneSamples(f.rate, f.channels, 1000.0, 0.25, 1.0);
        std::vector<double> samples(tone.begin(), tone.end());
        for (size_t k = 0; k < f.spoilt.size(); ++k) {
            const auto frame = static_cast<size_t>(f.spoilt[k].first * f.rate);
            samples[frame * static_cast<size_t>(f.channels) + k % static_cast<size_t>(f.channels)] = f.spoilt[k].second;
        }
        spoilt.push_back(dir.file("spoilt" + std::to_string(spoilt.size()) + ".wav"));
        const bool done = f.wide ? writeDoubleFile(spoilt.back(), f.rate, f.channels, samples, &written)
                                 : writeFloatFile(spoilt.back(), f.rate, f.channels,
                                                  std::vector<float>(samples.begin(), samples.end()), &written);
        ASSERT_TRUE(done) << written;
    }
    const std::string finiteOnly = "; the card's inputs take finite samples";
    struct row {
        std::string path, reason;
    };
    const row rows[] = {
        {text, text + ": not a sound file libsndfile can read (Format not recognised)"},
        {surround, surround + ": 5 channels; the card's inputs are stereo: give a mono or stereo file"},
        {empty, empty + ": no audio"},
        {spoilt[0], spoilt[0] + ": 3 samples NaN or infinite, the first at 0.250 s" + finiteOnly},
        {spoilt[1], spoilt[1] + ": 3 samples NaN or infinite, the first at 0.250 s" + finiteOnly},
        {spoilt[2], spoilt[2] + ": 1 sample NaN or infinite, the first at 0.500 s" + finiteOnly},
        {spoilt[3], spoilt[3] + ": 1 sample NaN or infinite, the first at 0.750 s" + finiteOnly},
        {spoilt[4], spoilt[4] + ": 3 samples NaN or infinite, the first at 0.250 s" + finiteOnly},
        {spoilt[5], spoilt[5] + ": 1 sample NaN or infinite, the first at 0.500 s" + finiteOnly},
        {dir.path(), dir.path() + ": a folder, not a sound file"},
        {"/dev/null", "/dev/null: not a regular file"},
        {dir.file("missing.wav"), dir.file("missing.wav") + ": no such file"},
    };
    for (const row& r : rows) {
        simAudioSource source;
        simSourceConfig config;
        config.kind = simSourceKind::wavFile;
        config.wavPath = r.path;
        std::string error;
        EXPECT_FALSE(source.configure(config, error)) << r.path;
        EXPECT_EQ(error.rfind(r.reason, 0), 0u) << error;
        EXPECT_EQ(source.config().kind, simSourceKind::silence);
    }
}

// A float file may hold samples beyond full scale, however far: each plays at its own
// sign's full scale, a 64-bit file's beyond what a 32-bit float holds too. At another rate
// than the card's the file is converted after that, so a stretch of such samples plays at
// full scale there as well.
TEST(simCardAudio, floatSamplesBeyondFullScalePlayAtTheirOwnSignsFullScale) {
    tempDir dir;
    constexpr double floatMax = std::numeric_limits<float>::max(), doubleMax = std::numeric_limits<double>::max();
    constexpr int32_t top = 8388607, bottom = -8388608;
    const std::vector<std::pair<double, int32_t>> overs = {
        {1.5, top},          {-1.5, bottom},     {1e20, top},     {-1e20, bottom}, {floatMax, top}, {0.5, 4194304},
        {3.5e38, top},       {-3.5e38, bottom},  {1e300, top},    {-1e300, bottom}, {doubleMax, top},
        {-doubleMax, bottom}};
    constexpr size_t inFloats = 6;  // the samples a 32-bit float holds
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "64-bit floats" : "32-bit floats");
        const std::string path = dir.file(wide ? "overs64.wav" : "overs32.wav");
        const size_t count = wide ? overs.size() : inFloats;
        std::vector<double> samples;
        for (size_t i = 0; i < count; ++i) samples.push_back(overs[i].first);
        std::string error;
        ASSERT_TRUE(wide ? writeDoubleFile(path, 44100, 1, samples, &error)
                         : writeFloatFile(path, 44100, 1, std::vector<float>(samples.begin(), samples.end()), &error))
            << error;
        simAudioSource source;
        simSourceConfig config;
        config.kind = simSourceKind::wavFile;
        config.wavPath = path;
        ASSERT_TRUE(source.configure(config, error)) << error;
        for (uint32_t position = 0; position < count; ++position) {
            int32_t left = 0, right = 0;
            source.sample(position, left, right);
            EXPECT_EQ(left, overs[position].second) << samples[position];
            EXPECT_EQ(right, left);
        }
    }

    // Half a second of 1e300 on the left and -1e300 on the right at 48 kHz: past the
    // conversion's ripple at the edges, full scale within the converter's accuracy.
    const std::string converted = dir.file("overs48k.wav");
    std::vector<double> stereo;
    for (int frame = 0; frame < 24000; ++frame) stereo.insert(stereo.end(), {1e300, -1e300});
    std::string error;
    ASSERT_TRUE(writeDoubleFile(converted, 48000, 2, stereo, &error)) << error;
    simAudioSource source;
    simSourceConfig config;
    config.kind = simSourceKind::wavFile;
    config.wavPath = converted;
    ASSERT_TRUE(source.configure(config, error)) << error;
    for (uint32_t position = 2205; position < 19845; position += 441) {
        int32_t left = 0, right = 0;
        source.sample(position, left, right);
        EXPECT_NEAR(left, top, top * 1e-3) << position;
        EXPECT_NEAR(right, bottom, top * 1e-3) << position;
    }
}

namespace {

// Share of a channel's energy in [lowHz, highHz), over whole periods of every tone of the mix.
double energyShare(const std::vector<float>& x, double lowHz, double highHz) {
    double total = 0.0;
    for (float v : x) total += double(v) * v;
    const double band = qualityBandEnergies(x, 44100.0, {lowHz, highHz})[0];
    return 2.0 * band / (double(x.size()) * total);
}

}  // namespace

TEST(simCardAudio, theBuiltInMixLoopsThroughPannedTonesAChordNoiseAndSilence) {
    simAudioSource source;
    simSourceConfig config;
    config.kind = simSourceKind::mix;
    config.toneDbfs = -20.0;
    std::string error;
    ASSERT_TRUE(source.configure(config, error)) << error;
    const double peak = 8388607.0 * 0.1;
    // A tenth of a second of each part: every frequency of the mix falls on a bin.
    constexpr uint32_t n = 4410;
    auto part = [&](simMixPart which, std::vector<float>& left, std::vector<float>& right) {
        const uint32_t start = static_cast<uint32_t>(which) * simMixPartSamples + simMixLoopSamples;
        left.clear();
        right.clear();
        for (uint32_t i = 0; i < n; ++i) {
            int32_t l = 0, r = 0;
            source.sample(start + i, l, r);
            ASSERT_EQ(simMixPartAt(start + i), which);
            left.push_back(static_cast<float>(l));
            right.push_back(static_cast<float>(r));
            int32_t l2 = 0, r2 = 0;
            source.sample(start + i + simMixLoopSamples, l2, r2);
            ASSERT_EQ(l2, l);
            ASSERT_EQ(r2, r);
        }
    };
    std::vector<float> left, right;
    part(simMixPart::pannedTones, left, right);
    EXPECT_GT(energyShare(left, simMixLeftHz - 5, simMixLeftHz + 5), 0.999);
    EXPECT_GT(energyShare(right, simMixRightHz - 5, simMixRightHz + 5), 0.999);
    EXPECT_NEAR(*std::max_element(left.begin(), left.end()), peak, 0.01 * peak);

    part(simMixPart::chord, left, right);
    EXPECT_EQ(left, right);
    for (double hz : simMixChordHz) EXPECT_NEAR(energyShare(left, hz - 5, hz + 5), 0.25, 0.01) << hz;

    part(simMixPart::noise, left, right);
    EXPECT_NE(left, right);
    for (const std::vector<float>* channel : {&left, &right}) {
        double power = 0.0;
        for (float v : *channel) power += double(v) * v;
        EXPECT_NEAR(std::sqrt(power / n), peak / std::sqrt(3.0), 0.05 * peak);
        // White: the lower and the upper half of the band carry about the same energy.
        EXPECT_NEAR(energyShare(*channel, 0, 11025), 0.5, 0.05);
    }

    part(simMixPart::silence, left, right);
    for (const std::vector<float>* channel : {&left, &right})
        EXPECT_TRUE(std::all_of(channel->begin(), channel->end(), [](float v) { return v == 0.0f; }));
}
