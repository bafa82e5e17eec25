// The audio control's service pass against the simulated card: the first pass's registers
// and the settings applied on change, the diversity registers and the engine's delay,
// re-targeting the RTP transmitter, the console's status text, and captures that stand
// still.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "audioControlRig.h"
#include "hardware/audioControlItems.h"
#include "loopback.h"
#include "osAbstraction/byteOrder.h"
#include "recorders.h"
#include "refusingThreadStarter.h"
#include "services/errTrcLog.h"

namespace items = audioControlItems;

namespace {

constexpr uint32_t muteBit = 0x40;  // converter register 3

uint32_t delayField(uint32_t reg) { return reg & 0xFFFFF; }
uint32_t rateField(uint32_t reg) { return reg >> 20; }
int threadCount() {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

uint32_t samplesOf(float seconds) { return static_cast<uint32_t>(static_cast<int>(seconds * 44100.0f)); }

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// What the card's audio status text shows of each input after a pass (a capture error
// where its third line says "CERR"), and the blocks the card had written to memory by then.
struct flowSample {
    int64_t us;
    bool captureError[2];  // analog, digital
    uint64_t captured[2];
};

flowSample sampleFlow(audioControlRig& rig) {
    cardAudioStatus status;
    rig.card->getAudioStatus(&status);
    // The card counts its events until the status publication clears them, which the rig
    // has no shared memory for.
    rig.card->clearAudioCounters();
    char text[101];
    rig.card->formatAudioStatus(status, text, sizeof text);
    const std::string thirdLine = std::string(text).substr(std::string(text).rfind('\n', std::strlen(text) - 2) + 1);
    const simCardCounters counters = rig.model.counters();
    return {rig.clock.nowUs(),
            {contains(thirdLine.substr(0, 10), "CERR"), contains(thirdLine.substr(10), "CERR")},
            {counters.streams[simAnalog].blocksCaptured, counters.streams[simDigital].blocksCaptured}};
}

}  // namespace

TEST(audioService, theFirstPassStartsTheCardAndLaterPassesApplyOnlyChanges) {
    audioControlRig rig{simCardConfig{}};
    EXPECT_EQ(rig.audio.service(), 0) << "a control left disabled does nothing";
    EXPECT_EQ(rig.model.read32(cardRegister::audioControl) & (cardBit::analogCapture | cardBit::digitalCapture), 0u)
        << "captures stay off until the first pass";
    rig.start();
    const uint32_t control = rig.model.read32(cardRegister::audioControl);
    EXPECT_EQ(control & (cardBit::analogCapture | cardBit::digitalCapture),
              cardBit::analogCapture | cardBit::digitalCapture);
    EXPECT_EQ(control >> 8 & 7, 4u) << "analog rate code";
    EXPECT_EQ(control >> 12 & 7, 4u) << "digital rate code";
    EXPECT_EQ(control >> 20 & 0x1F, 7u) << "gain -30 dB";
    EXPECT_EQ(control >> 25, 13u) << "gain ramp 10";
    EXPECT_EQ(rig.model.read32(cardRegister::analogDiversity), 100u << 20 | samplesOf(0.5f));
    EXPECT_EQ(rig.model.read32(cardRegister::digitalDiversity), 1u << 20 | samplesOf(0.5f));
    EXPECT_EQ(rig.model.read32(cardRegister::headphoneVolume) & 0x7FFFFF00u, (40u * 40u * 107374u) & 0x7FFFFF00u);
    EXPECT_EQ(rig.model.converterRegister(0, 3) & muteBit, 0);
    EXPECT_EQ(rig.model.converterRegister(1, 3) & muteBit, 0);

    // A change reaches the card on the next pass; the card's own later state is left alone.
    rig.config->setIntValue(items::muteAnalog, 1);
    rig.config->setIntValue(items::headphoneVolume, 100);
    rig.step();
    EXPECT_NE(rig.model.converterRegister(0, 3) & muteBit, 0);
    EXPECT_EQ(rig.model.converterRegister(1, 3) & muteBit, 0);
    EXPECT_EQ(rig.model.read32(cardRegister::headphoneVolume) & 0x7FFFFF00u, 0x3FFFFF00u);
    rig.card->setDigitalMute(1);
    rig.step();
    EXPECT_NE(rig.model.converterRegister(1, 3) & muteBit, 0) << "an unchanged setting is not written again";

    // The volume word of the digital message follows Volume_Adjust within -8..7.
    rig.config->setIntValue(items::volumeAdjust, -8);
    rig.step();
    EXPECT_EQ(rig.audio.digitalMessage().volume(), -8);
    EXPECT_EQ(rig.audio.analogMessage().volume(), 0);
}

// The analog register carries the required delay (when ramping up) over the card's own
// half second at the configured rate; the digital register holds the delayed-analog
// monitor in step with it, folding back beyond 13.5 s.
TEST(audioService, diversitySettingsProgramBothRegistersAndTheEngineDelay) {
    struct diversityCase {
        int monitor;
        int enable;
        float required;
        int rate;
        float analogSeconds;
        float digitalSeconds;
    };
    const diversityCase cases[] = {
        {3, 1, 15.0f, 100, 15.5f, 11.0f},  // 40.5 - 30 + 0.5
        {3, 1, 13.5f, 4096, 14.0f, 14.0f},
        {3, 0, 15.0f, 100, 0.5f, 0.5f},
        {1, 1, 15.0f, 1, 15.5f, 0.5f},
        {2, 1, 0.0f, 100, 0.5f, 0.5f},
    };
    audioControlRig rig{simCardConfig{}};
    rig.start();
    for (const diversityCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.monitor << " " << c.enable << " " << c.required);
        rig.config->setIntValue(items::monitorSource, c.monitor);
        rig.config->setIntValue(items::diversityEnable, c.enable);
        rig.config->setFloatValue(items::diversityDelay, c.required);
        rig.config->setIntValue(items::diversityRate, c.rate);
        rig.step();
        const uint32_t analog = rig.model.read32(cardRegister::analogDiversity);
        const uint32_t digital = rig.model.read32(cardRegister::digitalDiversity);
        EXPECT_EQ(delayField(analog), samplesOf(c.analogSeconds));
        EXPECT_EQ(rateField(analog), static_cast<uint32_t>(std::min(c.rate, 4095)));
        EXPECT_EQ(delayField(digital), samplesOf(c.digitalSeconds));
        EXPECT_EQ(rateField(digital), 1u);
        EXPECT_EQ(rig.audio.analogDelaySamples(), c.enable ? static_cast<uint32_t>(c.required * 44100.0f) : 0u);
    }
}

// Only the port changes: the transmitter goes to the new one, with the marker and its
// sequence and timestamp from 0 again.
TEST(audioService, changingOnlyTheRtpPortRetargetsTheTransmitter) {
    const uniqueFd first = udpPeer();
    const uniqueFd second = udpPeer();
    audioControlRig rig{simCardConfig{}};
    rig.config->setIpValue(items::rtpTxAddress, ip_addr_s{{127, 0, 0, 1}});
    rig.config->setIntValue(items::rtpTxPort, boundPort(first.get()));
    rig.start();
    rig.run(44100 + 4096);
    ASSERT_TRUE(waitReadable(first.get(), 5000));
    rig.config->setIntValue(items::rtpTxPort, boundPort(second.get()));
    rig.run(4096);
    ASSERT_TRUE(waitReadable(second.get(), 5000));
    uint8_t packet[2000];
    ASSERT_EQ(recv(second.get(), packet, sizeof packet, 0), 1036);
    EXPECT_EQ(packet[1], 0x8A);
    EXPECT_EQ(loadBe16(packet + 2), 0);
    EXPECT_EQ(loadBe32(packet + 4), 0u);
}

TEST(audioService, theStatusTextCountsEveryListAndEndsWithTheTransmitter) {
    audioControlRig rig{simCardConfig{}};
    rig.start();
    rig.run(44100);
    char text[2048];
    const int length = rig.audio.audioCtlStatus(text, sizeof text);
    const std::string status(text);
    EXPECT_EQ(length, static_cast<int>(status.size()));
    const int lists[] = {audioControl::freeBlocks,          audioControl::analogCaptureBlocks,
                         audioControl::analogDiversityBlocks, audioControl::digitalCaptureBlocks,
                         audioControl::analogPlaybackBlocks, audioControl::digitalPlaybackBlocks};
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "Audio Control Status\n  Free blocks:             %d\n  Analog capture blocks:   %d\n"
                  "  Analog diversity blocks: %d\n  Digital capture blocks:  %d\n  Analog playback blocks:  %d\n"
                  "  Digital playback blocks: %d\n  Total blocks:            4000\nRTP Transmitter Status:\n",
                  rig.audio.listSize(audioControl::list(lists[0])), rig.audio.listSize(audioControl::list(lists[1])),
                  rig.audio.listSize(audioControl::list(lists[2])), rig.audio.listSize(audioControl::list(lists[3])),
                  rig.audio.listSize(audioControl::list(lists[4])), rig.audio.listSize(audioControl::list(lists[5])));
    EXPECT_EQ(status.substr(0, std::strlen(expected)), expected);
    // A short buffer holds what fits, terminated.
    char shortText[40];
    EXPECT_EQ(rig.audio.audioCtlStatus(shortText, sizeof shortText), 39);
    EXPECT_EQ(std::string(shortText), status.substr(0, 39));
}

// The program's shutdown stops and joins both RTP threads before the object goes.
TEST(audioService, stoppingTheStreamsJoinsBothRtpThreads) {
    audioControlRig rig{simCardConfig{}};
    const int before = threadCount();
    rig.start();
    EXPECT_EQ(threadCount(), before + 2) << "receive and transmit";
    rig.audio.stopStreams();
    EXPECT_EQ(threadCount(), before);
    EXPECT_FALSE(rig.audio.rtpSink().started());
    EXPECT_FALSE(rig.audio.rtpSource().started());
}

// A stream whose thread the system refuses fails the start (the stream says why), and
// nothing of either stream runs on once the program stops them on its way out.
TEST(audioService, aStreamThatCannotStartFailsTheStart) {
    for (const char* thread : {"rtpRxThread", "rtpTxThread"}) {
        SCOPED_TRACE(thread);
        audioControlRig rig{simCardConfig{}};
        const int before = threadCount();
        refusingThreadStarter refuse = refusingThreadStarter::named(thread);
        EXPECT_EQ(rig.start(), -1);
        EXPECT_TRUE(refuse.refused());
        rig.audio.stopStreams();
        EXPECT_EQ(threadCount(), before);
    }
}

// The card object goes while the card streams: its engines stop before the buffers they
// were given are released, so the card touches no memory that is no longer its own.
TEST(audioService, theCardObjectStopsItsEnginesBeforeReleasingTheirBuffers) {
    audioControlRig rig{simCardConfig{}};
    rig.start();
    rig.run(8 * cardAudio::samplesPerBlock);
    ASSERT_GT(rig.model.counters().engineHalves[2], 0u) << "digital capture runs";
    rig.audio.stopStreams();
    testing::internal::CaptureStdout();
    rig.card.reset();
    rig.model.advanceSamples(8 * cardAudio::samplesPerBlock);
    rig.card = std::make_unique<exporterPciInterface>(rig.kit);  // for the rig's own end
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rig.model.counters().fatalDmaErrors, 0u);
    EXPECT_TRUE(rig.model.modelErrors().empty()) << rig.model.modelErrors().front();
}

// A capture that delivers no block for a second stands still, whatever stopped it: from
// then until it delivers again the audio status shows a capture error on its side (the
// console's "as" and the published text read the same record), the error log holds one
// episode, with a line when it starts and one when the captures have delivered for ten
// seconds, and the captures are restarted once, as the program's start starts them: a
// DMA master reset, which leaves every engine in reset, and a capture the card dropped
// are repaired; held interrupts flow again once released. The console's "rdma" restarts
// the captures itself, and a process held up for a second and a half takes what the card
// kept for it: nothing stands still. No block is lost and the engines run again.
TEST(audioService, aCaptureStandingStillShowsAnErrorUntilItDeliversAndIsRestartedOnce) {
    constexpr uint32_t audioEngines = 0xF;  // reset bits of engines 0-3
    constexpr uint32_t captures = cardBit::analogCapture | cardBit::digitalCapture;
    struct stallCase {
        const char* cause;
        std::function<void(audioControlRig&)> stop;
        bool standsStill[2];  // analog, digital
        int64_t heldSamples;  // interrupts held this long before their release; 0: none held
        const char* episode;  // its first line, "" for none
        uint32_t cardFifoBlocks;  // blocks the card keeps while no DMA entry is free
    };
    const std::string both = "audio capture: analog and digital stood still for 1 s: restarting the captures";
    const stallCase cases[] = {
        {"a DMA master reset", [](audioControlRig& r) { r.card->resetDmaMaster(); }, {true, true}, 0, both.c_str(),
         2},
        {"a DMA master reset with the captures restarted at once, as rdma does",
         [](audioControlRig& r) {
             r.card->resetDmaMaster();
             r.audio.restartCaptures();
         },
         {false, false}, 0, "", 2},
        {"the card stopping its analog capture", [](audioControlRig& r) { r.model.stopCapture(simAnalog); },
         {true, false}, 0, "audio capture: analog stood still for 1 s: restarting the captures", 2},
        {"the card's interrupts held for 3 s", [](audioControlRig& r) { r.holdInterrupts(true); }, {true, true},
         3 * 44100, both.c_str(), 2},
        {"the process held up for 1.5 s by a card that keeps 2.3 s", [](audioControlRig& r) { r.holdUp(66150); },
         {false, false}, 0, "", 200},
    };
    for (const stallCase& c : cases) {
        SCOPED_TRACE(c.cause);
        recordingSyslog syslog;
        ErrTrcLog log{&syslog};
        processLogScope installed{log};
        simCardConfig config;
        config.captureFifoBlocks = c.cardFifoBlocks;
        audioControlRig rig{config};
        rig.start();
        rig.card->setDmaTimeoutCycles(3);
        rig.run(44100);
        std::vector<flowSample> samples;
        rig.afterPass = [&] { samples.push_back(sampleFlow(rig)); };
        const flowSample atCause = sampleFlow(rig);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        c.stop(rig);
        if (c.standsStill[0] && c.standsStill[1] && c.heldSamples == 0) {
            EXPECT_EQ(rig.model.read32(cardRegister::dmaControl) & audioEngines, audioEngines) << "engines in reset";
            EXPECT_EQ(rig.model.read32(cardRegister::audioControl) & captures, 0u) << "captures off";
        }
        if (c.heldSamples > 0) {
            rig.run(c.heldSamples);
            rig.holdInterrupts(false);
        }
        rig.run(3 * 44100);
        const size_t messagesAfterFlow = rig.core.records.size();
        const std::array<uint64_t, 8> halvesAfterFlow = rig.model.counters().engineHalves;
        rig.run(11 * 44100);  // the episode's quiet period
        testing::internal::GetCapturedStdout();
        const std::string errors = testing::internal::GetCapturedStderr();
        rig.afterPass = nullptr;

        for (int s = 0; s < 2; ++s) {
            SCOPED_TRACE(s == 0 ? "analog" : "digital");
            size_t shown = samples.size();
            for (size_t i = 0; i < samples.size() && shown == samples.size(); ++i)
                if (samples[i].captureError[s]) shown = i;
            if (!c.standsStill[s]) {
                EXPECT_EQ(shown, samples.size()) << "no capture error";
                continue;
            }
            EXPECT_LT(shown, samples.size()) << "the capture error is shown";
            if (shown == samples.size()) continue;
            EXPECT_LE(samples[shown].us - atCause.us, 1100000) << "a second and a pass after the cause";
            for (size_t i = shown; i < samples.size() && samples[i].captured[s] == atCause.captured[s]; ++i) {
                EXPECT_TRUE(samples[i].captureError[s]) << "no OK while nothing is captured, "
                                                        << samples[i].us - atCause.us << " us after the cause";
                if (!samples[i].captureError[s]) break;
            }
            EXPECT_FALSE(samples.back().captureError[s]) << "delivering again";
            EXPECT_GT(samples.back().captured[s], atCause.captured[s]);
        }
        EXPECT_GE(rig.core.records.size() - messagesAfterFlow, 11 * 21u) << "a message every 2048 samples again";
        for (int n = 0; n < 4; ++n)
            EXPECT_GT(rig.model.counters().engineHalves[n], halvesAfterFlow[n]) << "engine " << n << " runs again";
        EXPECT_EQ(rig.model.read32(cardRegister::audioControl) & captures, captures);
        EXPECT_EQ(rig.model.read32(cardRegister::dmaStatus) >> 28, 3u) << "the DMA time-out cycles kept";
        EXPECT_EQ(rig.audio.totalBlocks(), audioControl::poolBlocks) << "no block lost";
        EXPECT_FALSE(contains(errors, "ERROR in dmaHandler")) << errors;
        EXPECT_TRUE(rig.model.modelErrors().empty()) << rig.model.modelErrors().front();
        const std::vector<std::string> episode =
            *c.episode ? std::vector<std::string>{c.episode, "audio capture: flowing again after 1 occurrence"}
                       : std::vector<std::string>{};
        std::vector<std::string> reports;
        for (const std::string& report : syslog.reports())
            if (report.compare(0, 14, "audio capture:") == 0) reports.push_back(report);
        EXPECT_EQ(reports, episode);
    }
}

// A capture that stands still again before the captures have delivered for the quiet
// period since the last stall is the same episode: the quiet counts only while every
// capture switched on delivers, so the episode never ends while one stands still; a stall
// after the quiet period begins an episode of its own.
TEST(audioService, aStallBeforeTheQuietPeriodHasPassedIsTheSameEpisode) {
    struct stallsCase {
        int64_t flowUs;  // from the stopped capture's first block after its restart to the second stop
        std::vector<std::string> reports;
    };
    const std::string stood = "audio capture: digital stood still for 1 s: restarting the captures";
    const stallsCase cases[] = {
        {9300000, {stood, "audio capture: flowing again after 2 occurrences"}},
        {11000000,
         {stood, "audio capture: flowing again after 1 occurrence", stood,
          "audio capture: flowing again after 1 occurrence"}},
    };
    for (const stallsCase& c : cases) {
        SCOPED_TRACE(c.flowUs);
        recordingSyslog syslog;
        ErrTrcLog log{&syslog};
        processLogScope installed{log};
        audioControlRig rig{simCardConfig{}};
        rig.start();
        rig.run(44100);
        uint64_t stoppedAt = rig.model.counters().streams[simDigital].blocksCaptured;
        int64_t flowsFromUs = 0;
        rig.afterPass = [&] {
            if (flowsFromUs == 0 && rig.model.counters().streams[simDigital].blocksCaptured > stoppedAt)
                flowsFromUs = rig.clock.nowUs();
        };
        testing::internal::CaptureStdout();
        rig.model.stopCapture(simDigital);
        while (flowsFromUs == 0) rig.step();
        while (rig.clock.nowUs() < flowsFromUs + c.flowUs) rig.step();
        stoppedAt = rig.model.counters().streams[simDigital].blocksCaptured;
        rig.model.stopCapture(simDigital);
        rig.run(13 * 44100);  // the second stall and the quiet period after it
        testing::internal::GetCapturedStdout();
        rig.afterPass = nullptr;
        std::vector<std::string> reports;
        for (const std::string& report : syslog.reports())
            if (report.compare(0, 14, "audio capture:") == 0) reports.push_back(report);
        EXPECT_EQ(reports, c.reports);
    }
}
