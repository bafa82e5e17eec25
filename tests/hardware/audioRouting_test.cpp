// The block engine on the simulated card in manual time, with position-coded inputs: the
// PCM messages carry every sample once and in order (across the 24-bit wrap), start
// offsets give exactly their zeros or drops, the AM modes get two mono messages per
// digital one, RTP goes on outside them, the pool keeps its blocks, and a dead digital
// input ends the process once the pool runs dry.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "audioControlRig.h"
#include "hardware/audioControlItems.h"
#include "hardware/sim/simAudioSource.h"
#include "longRuns.h"
#include "loopback.h"
#include "osAbstraction/byteOrder.h"
#include "recorders.h"
#include "services/errTrcLog.h"

namespace items = audioControlItems;

namespace {

constexpr uint32_t mask24 = 0xFFFFFF;

// What the digital message carries for a sample of the position-word source.
uint32_t digitalWord(uint32_t position) {
    const auto left = static_cast<uint32_t>(simAudioSource::wordsLeft(position)) << 8;
    const auto right = static_cast<uint32_t>(simAudioSource::wordsRight(position)) << 8;
    return (left & 0xFFFF0000u) | (right >> 16);
}

// A sample word as the engine holds it, negated with its low byte cleared when inverting.
uint32_t sampleWord(int32_t sample24, bool invert) {
    const uint32_t word = static_cast<uint32_t>(sample24) << 8;
    return invert ? (0u - word) & ~0xFFu : word;
}

uint32_t digitalWordOf(uint32_t position, bool invert) {
    const uint32_t left = sampleWord(simAudioSource::wordsLeft(position), invert);
    const uint32_t right = sampleWord(simAudioSource::wordsRight(position), invert);
    return (left & 0xFFFF0000u) | (right >> 16);
}

int16_t upper(int32_t sample24) { return static_cast<int16_t>(static_cast<uint32_t>(sample24) << 8 >> 16); }

// The mono sample of an analog message: each channel's upper half halved toward zero.
int16_t monoSample(uint32_t position) {
    const int16_t l = upper(simAudioSource::wordsLeft(position));
    const int16_t r = upper(simAudioSource::wordsRight(position));
    return static_cast<int16_t>(l / 2 + r / 2);
}

simCardConfig positionInputs(uint32_t analogStart = 0, uint32_t digitalStart = 0) {
    simCardConfig config;
    for (auto& source : config.sources) source.kind = simSourceKind::positionWords;
    config.startOffsets = {analogStart & mask24, digitalStart & mask24};
    return config;
}

// Checks the messages as they arrive, so that ten minutes of them need no memory: the
// n-th digital and analog samples against the expected functions, the sequence numbers,
// and two analog messages ahead of each digital one.
class checkingCore final : public coreInputPort {
public:
    int32_t putInputMsg(const EEXPX_MSG_t* record, bool) override {
        const auto* bytes = reinterpret_cast<const uint8_t*>(record);
        const uint8_t* cl = bytes + 8;
        const uint32_t id = loadBe32(cl + 4);
        const uint16_t sequence = loadBe16(cl + 2);
        const uint8_t* samples = bytes + pcmMessage::samplesOffset;
        if (id == EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID) {
            if (checkSequence && sequence != static_cast<uint16_t>(2 * digitalMessages)) ++sequenceErrors;
            if (analogMessages < 2 * (digitalMessages + 1)) ++orderErrors;
            for (uint32_t i = 0; i < 2048; ++i, ++digitalSamples) {
                if (skipDigital && skipDigital(digitalSamples)) continue;
                if (loadHost32(samples + 4 * i) != expectedDigital(digitalSamples) && digitalErrors++ == 0)
                    firstDigitalError = digitalSamples;
            }
            ++digitalMessages;
        } else if (id == EEXPX_MPS_MSG_AUDIO_ANLG_PCM_ID) {
            if (checkSequence && sequence != static_cast<uint16_t>(2 * analogMessages + 1)) ++sequenceErrors;
            for (uint32_t i = 0; i < 1024; ++i, ++analogSamples) {
                int16_t sample;
                std::memcpy(&sample, samples + 2 * i, 2);
                if (sample != expectedAnalog(analogSamples)) ++analogErrors;
            }
            ++analogMessages;
        }
        return 0;
    }

    std::function<uint32_t(uint64_t n)> expectedDigital = [](uint64_t n) { return digitalWord(static_cast<uint32_t>(n)); };
    std::function<int16_t(uint64_t n)> expectedAnalog = [](uint64_t n) { return monoSample(static_cast<uint32_t>(n)); };
    std::function<bool(uint64_t n)> skipDigital;  // samples whose value is left open
    bool checkSequence = true;
    uint64_t digitalSamples = 0;
    uint64_t analogSamples = 0;
    uint64_t digitalMessages = 0;
    uint64_t analogMessages = 0;
    uint64_t digitalErrors = 0;
    uint64_t firstDigitalError = 0;
    uint64_t analogErrors = 0;
    uint64_t sequenceErrors = 0;
    uint64_t orderErrors = 0;
};

// The rig's audio control started onto the checking core in a carrier mode.
struct checkedRig {
    checkedRig(const simCardConfig& config, int carrier) : rig(config) {
        rig.config->setIntValue(items::carrierConfig, carrier);
        rig.start(&core);
    }
    checkingCore core;
    audioControlRig rig;
};

}  // namespace

TEST(audioRouting, anHourCarriesEverySampleOnceAndInOrderAcrossTheWrapAndKeepsEveryBlock) {
    checkedRig checked(positionInputs(), 4);
    const int64_t minutes = underSanitizer() ? 10 : 60;
    checked.rig.run(minutes * 60 * 44100);
    const checkingCore& core = checked.core;
    EXPECT_GT(core.digitalSamples, uint64_t{minutes} * 60 * 44100 - 44100);
    EXPECT_GT(core.digitalSamples, uint64_t{1} << 24) << "across the wrap";
    EXPECT_EQ(core.digitalErrors, 0u);
    EXPECT_EQ(core.analogErrors, 0u);
    EXPECT_EQ(core.sequenceErrors, 0u) << "each message after the first starts on a header";
    EXPECT_EQ(core.orderErrors, 0u);
    EXPECT_GE(core.analogMessages, 2 * core.digitalMessages);
    EXPECT_LE(core.analogMessages, 2 * core.digitalMessages + 2);
    // The engines hold some of the blocks at any time; they count.
    EXPECT_GT(checked.rig.audio.blocksInEngines(), 0);
    char status[1024];
    checked.rig.audio.audioCtlStatus(status, sizeof status);
    EXPECT_NE(std::string(status).find("  Total blocks:            4000\n"), std::string::npos) << status;

    // Every list's blocks go back to the free list in one move.
    audioControl& audio = checked.rig.audio;
    const int reading = audio.totalBlocks() - audio.blocksInEngines() - [&] {
        int listed = 0;
        for (int l = 0; l < audioControl::listCount; ++l) listed += audio.listSize(audioControl::list(l));
        return listed;
    }();
    audio.reclaimAllBlocks();
    EXPECT_EQ(audio.listSize(audioControl::freeBlocks), audioControl::poolBlocks - audio.blocksInEngines() - reading);
    const simCardCounters counters = checked.rig.model.counters();
    for (const simStreamCounters& stream : counters.streams) {
        EXPECT_EQ(stream.captureLosses, 0u);
        EXPECT_EQ(stream.playHeaderErrors, 0u);
    }
}

// Both inputs start k samples ahead of (or behind) the positions the engine expects: the
// digital stream, whose first header comes at the end of its first block, then inserts
// exactly k zeros (or drops k samples); the analog one, whose header comes first, aligns
// at once.
TEST(audioRouting, aStartOffsetGivesExactlyItsZerosOrDrops) {
    const int32_t offsets[] = {1, 100, 3000, -1, -100, -700};
    for (int32_t k : offsets) {
        SCOPED_TRACE(k);
        checkedRig checked(positionInputs(static_cast<uint32_t>(k), static_cast<uint32_t>(k)), 4);
        checkingCore& core = checked.core;
        core.checkSequence = false;
        core.expectedDigital = [k](uint64_t n) -> uint32_t {
            if (n < 512) return digitalWord(static_cast<uint32_t>(static_cast<int64_t>(n) + k));
            if (k > 0 && n < 512 + static_cast<uint64_t>(k)) return 0;
            return digitalWord(static_cast<uint32_t>(n));
        };
        core.expectedAnalog = [k](uint64_t n) -> int16_t {
            if (k > 0 && n < static_cast<uint64_t>(k)) return 0;
            return monoSample(static_cast<uint32_t>(n));
        };
        checked.rig.run(5 * 4096);
        EXPECT_GE(core.digitalMessages, 3u);
        EXPECT_EQ(core.digitalErrors, 0u);
        EXPECT_EQ(core.analogErrors, 0u);
    }
}

// Inversion negates each sample word with its low byte cleared, in unsigned arithmetic
// (the most negative word stays itself), and leaves the header pairs alone; the source's
// left word passes 0x80000000 at position 0x8000.
TEST(audioRouting, inversionNegatesEverySampleWordButNoHeader) {
    struct inversionCase {
        int digital;
        int analog;
    };
    for (const inversionCase c : {inversionCase{1, 0}, inversionCase{0, 1}, inversionCase{1, 1}}) {
        SCOPED_TRACE(testing::Message() << c.digital << c.analog);
        checkingCore core;
        audioControlRig rig(positionInputs());
        rig.config->setIntValue(items::carrierConfig, 4);
        rig.config->setIntValue(items::invertDigital, c.digital);
        rig.config->setIntValue(items::invertAnalog, c.analog);
        core.expectedDigital = [&](uint64_t n) { return digitalWordOf(static_cast<uint32_t>(n), c.digital); };
        core.expectedAnalog = [&](uint64_t n) {
            const auto p = static_cast<uint32_t>(n);
            const auto left = static_cast<int16_t>(sampleWord(simAudioSource::wordsLeft(p), c.analog) >> 16);
            const auto right = static_cast<int16_t>(sampleWord(simAudioSource::wordsRight(p), c.analog) >> 16);
            return static_cast<int16_t>(left / 2 + right / 2);
        };
        rig.start(&core);
        rig.run(0x8000 + 4096);
        EXPECT_EQ(core.digitalErrors, 0u);
        EXPECT_EQ(core.analogErrors, 0u);
        EXPECT_EQ(core.sequenceErrors, 0u) << "the headers still start the messages";
        EXPECT_EQ(rig.model.counters().streams[simDigital].playHeaderErrors, 0u);
    }
}

// Faulty headers in one digital block. A header found before the end of its block is
// still taken as the position: the engine, now behind, inserts silence up to it and then
// drops what it has counted twice, and is aligned again two blocks on. A swapped header is
// reported and taken as the position too; with inversion on it becomes a sample (its
// nibbles 0) that takes one slot, shifting the next block by one until its header drops a
// sample.
TEST(audioRouting, aHeaderOutOfPlaceOrSwappedIsStillThePosition) {
    struct headerCase {
        const char* what;
        simHeaderFault fault;
        bool invert;
        const char* printed;  // expected in the output, or null
    };
    const headerCase cases[] = {
        {"moved to 100", simHeaderFault::moved, false, "D: Invalid audio block header @  101 of "},
        {"swapped", simHeaderFault::swapped, false, "D: Swapped audio block header @    0 of "},
        {"swapped, inverted", simHeaderFault::swapped, true, nullptr},
    };
    for (const headerCase& c : cases) {
        SCOPED_TRACE(c.what);
        checkingCore core;
        core.checkSequence = false;
        audioControlRig rig(positionInputs());
        rig.config->setIntValue(items::invertDigital, c.invert);
        rig.trace = 1;
        uint64_t b = UINT32_MAX;  // the faulty block's first position, once known
        uint64_t p = b + 512;
        core.expectedDigital = [&](uint64_t n) -> uint32_t {
            if (c.fault == simHeaderFault::moved && n >= b + 100 && n < p) return 0;
            if (c.invert && n == p) {
                const uint32_t left = (0u - (static_cast<uint32_t>(p) << 8 | cardAudio::headerRightNibble)) & ~0xFFu;
                const uint32_t right = (0u - cardAudio::headerLeftNibble) & ~0xFFu;
                return (left & 0xFFFF0000u) | (right >> 16);
            }
            if (c.invert && n > p && n <= p + 512) return digitalWordOf(static_cast<uint32_t>(n - 1), true);
            return digitalWordOf(static_cast<uint32_t>(n), c.invert);
        };
        if (c.fault == simHeaderFault::moved) core.skipDigital = [&](uint64_t n) { return n >= p && n < p + 924; };
        rig.start(&core);
        testing::internal::CaptureStdout();
        rig.run(8 * 512);
        b = rig.model.counters().captureCount[simDigital];
        p = b + 512;
        rig.model.injectHeaderFault(simDigital, c.fault, 100);
        rig.run(8 * 4096);
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_GE(core.digitalMessages, 15u);
        EXPECT_EQ(core.digitalErrors, 0u) << "first at " << core.firstDigitalError << ", the block at " << b;
        if (c.printed) {
            EXPECT_NE(output.find(c.printed), std::string::npos) << output.substr(0, 500);
        } else {
            EXPECT_EQ(output.find("Swapped"), std::string::npos) << output.substr(0, 500);
        }
    }
}

// Outside the AM modes the analog messages are built and dropped, and the analog input
// still goes out over RTP: the first packet carries the marker, sequence 0 and timestamp
// 0, and the frames are the input's samples from position 0 on.
TEST(audioRouting, outsideTheAmModesNoAnalogMessageButRtpGoesOn) {
    const uniqueFd listener = udpPeer();
    const int bufferBytes = 4 << 20;  // the packets wait while the test runs the card
    setsockopt(listener.get(), SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    audioControlRig rig(positionInputs());
    rig.config->setIpValue(items::rtpTxAddress, ip_addr_s{{127, 0, 0, 1}});
    rig.config->setIntValue(items::rtpTxPort, boundPort(listener.get()));
    rig.start();
    rig.run(2 * 44100);

    const std::vector<receivedPcm> messages = pcmMessages(rig.core);
    ASSERT_FALSE(messages.empty());
    for (const receivedPcm& m : messages) EXPECT_EQ(m.messageId, EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID);
    EXPECT_FALSE(rig.audio.amMode());

    uint32_t frame = 0;
    for (int packet = 0; packet < 100; ++packet) {
        SCOPED_TRACE(packet);
        ASSERT_TRUE(waitReadable(listener.get(), 5000));
        uint8_t bytes[2000];
        const ssize_t n = recv(listener.get(), bytes, sizeof bytes, 0);
        ASSERT_EQ(n, 1036);
        EXPECT_EQ(bytes[0], 0x80);
        EXPECT_EQ(bytes[1], packet == 0 ? 0x8A : 0x0A);
        EXPECT_EQ(loadBe16(bytes + 2), packet);
        EXPECT_EQ(loadBe32(bytes + 4), static_cast<uint32_t>(packet) * 256);
        for (int f = 0; f < 256; ++f, ++frame) {
            ASSERT_EQ(static_cast<int16_t>(loadBe16(bytes + 12 + 4 * f)), upper(simAudioSource::wordsLeft(frame)))
                << frame;
            ASSERT_EQ(static_cast<int16_t>(loadBe16(bytes + 14 + 4 * f)), upper(simAudioSource::wordsRight(frame)))
                << frame;
        }
    }
}

// The pool running low is one line in the error log when it starts, however many routing
// passes find it low after that, whether or not the count swings back over the limit.
TEST(audioRouting, aPoolRunningLowIsOneLineInTheErrorLog) {
    recordingSyslog syslog;
    ErrTrcLog log{&syslog};
    processLogScope installed{log};
    audioControlRig rig(positionInputs());
    rig.start();
    rig.card->configureCapture(1, 4, 0, 0);  // a dead digital input: the analog blocks pile up
    const auto freeCount = [&] { return rig.audio.listSize(audioControl::freeBlocks); };
    while (freeCount() >= 150) rig.step();
    const int lowAt = freeCount();
    for (int i = 0; i < 40 && freeCount() > 20; ++i) rig.step();
    ASSERT_LT(freeCount(), lowAt) << "several passes found the pool low";
    EXPECT_EQ(syslog.reports(), std::vector<std::string>{"audio blocks: only " + std::to_string(lowAt) + " free"});
}

// A dead digital input with the analog input running: the analog stream waits for the
// digital messages, the diversity list takes a block per captured block, and once the
// pool is empty the process ends with status -1.
TEST(audioRoutingDeathTest, aDeadDigitalInputEndsTheProcessWhenThePoolRunsDry) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            audioControlRig rig(positionInputs());
            rig.start();
            rig.card->configureCapture(1, 4, 0, 0);
            rig.run(int64_t{6000} * 512);
        },
        testing::ExitedWithCode(255), "No more free audio blocks \\(0\\)");
}
