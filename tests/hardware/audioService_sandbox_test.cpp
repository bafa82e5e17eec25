// The audio control's publications and its RTP monitor input, in the sandbox (the shared
// status area and qmMn's RTP port have fixed names): a separate process reads the levels
// and status records at their rates, the diversity ramp clears fault 22 and lets the
// automatic blend move from 1 to 2, the health line comes at 99 free blocks and not at
// 100, whole in the error log, and monitor source 6 plays what a loopback RTP peer sends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audioControlRig.h"
#include "forkedPeer.h"
#include "hardware/audioControlItems.h"
#include "loopback.h"
#include "osAbstraction/byteOrder.h"
#include "recorders.h"
#include "services/errTrcLog.h"
#include "services/qmSharedMem.h"
#include "textPatterns.h"

namespace items = audioControlItems;

namespace {

constexpr int levelsChannel = 0;
constexpr int statusChannel = 1;

float floatAt(const uint8_t* record, int offset) {
    float value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

// The reader process: "read" answers "<new levels> <new status> <level seconds>
// <level microseconds> <analog left upper> <digital left upper> <ramping> <target>
// <current> <status text bytes>", the fields of the newest records.
forkedPeer::handler readerPeer() {
    struct readerEnd {
        sharedStatusMem shm;
        uint8_t levels[40] = {};
        uint8_t status[116] = {};
    };
    auto end = std::make_shared<readerEnd>();
    if (end->shm.initSharedMem(nullptr, false) != 0) return [](const std::string&) { return std::string("no area"); };
    return [end](const std::string&) {
        const int newLevels = end->shm.shmReadNew(levelsChannel, end->levels, sizeof end->levels);
        const int newStatus = end->shm.shmReadNew(statusChannel, end->status, sizeof end->status);
        uint32_t seconds, micros;
        std::memcpy(&seconds, end->levels, 4);
        std::memcpy(&micros, end->levels + 4, 4);
        return std::to_string(newLevels) + " " + std::to_string(newStatus) + " " + std::to_string(seconds) + " " +
               std::to_string(micros) + " " + std::to_string(floatAt(end->levels, 8)) + " " +
               std::to_string(floatAt(end->levels, 24)) + " " + std::to_string(end->status[101]) + " " +
               std::to_string(floatAt(end->status, 104)) + " " + std::to_string(floatAt(end->status, 108)) + " " +
               std::to_string(strnlen(reinterpret_cast<const char*>(end->status), 101));
    };
}

simCardConfig toneOnAnalog() {
    simCardConfig config;
    config.sources[simAnalog].kind = simSourceKind::tone;
    config.sources[simAnalog].toneDbfs = -6.0;
    return config;
}

}  // namespace

// Passes every simulated millisecond; after each the reader looks for new records.
TEST(audioServiceShared, anotherProcessReadsTenLevelAndTwoStatusRecordsASecond) {
    sharedStatusMem writer;
    ASSERT_EQ(writer.initSharedMem(nullptr, true), 0);
    forkedPeer reader(readerPeer);
    audioControlRig rig(toneOnAnalog());
    rig.passUs = 1000;
    rig.start(nullptr, &writer);
    rig.run(44100);  // levels and status settle
    reader.ask("read");

    int levels = 0, statuses = 0;
    std::vector<std::string> last;
    rig.afterPass = [&] {
        last = words(reader.ask("read"));
        ASSERT_EQ(last.size(), 10u);
        if (last[0] == "1") {
            ++levels;
            const int64_t stamp = std::stoll(last[2]) * 1000000 + std::stoll(last[3]);
            EXPECT_EQ(stamp, rig.clock.nowUs()) << "stamped with the pass's time";
        }
        if (last[1] == "1") ++statuses;
    };
    rig.run(10 * 44100);
    EXPECT_GE(levels, 99);
    EXPECT_LE(levels, 100);
    EXPECT_GE(statuses, 19);
    EXPECT_LE(statuses, 20);
    // A -6 dBFS tone: peak power a quarter of full scale on the analog input, none on the digital.
    EXPECT_NEAR(std::stod(last[4]), 0.25, 0.01);
    EXPECT_EQ(std::stod(last[5]), 0.0);
    EXPECT_EQ(last[6], "0") << "no ramp";
    EXPECT_EQ(std::stod(last[7]), 0.0) << "target with the ramp down";
    EXPECT_EQ(std::stod(last[8]), 0.0) << "current delay";
    EXPECT_GT(std::stoi(last[9]), 0) << "the card's status text";
    EXPECT_GE(rig.faults.statusUpdates, statuses);
}

// The required delay of 2 s with the ramp up and a rate of 1: the card's delay grows for
// 2 s; fault 22 is set while it does and cleared once it is within 0.5 ms, and the
// automatic blend gives 1 while ramping and 2 after.
TEST(audioServiceShared, theRampConvergesClearsFault22AndMovesTheAutomaticBlendFrom1To2) {
    sharedStatusMem writer;
    ASSERT_EQ(writer.initSharedMem(nullptr, true), 0);
    audioControlRig rig{simCardConfig{}};
    rig.config->setIntValue(items::blendControl, 3);
    rig.config->setIntValue(items::diversityEnable, 1);
    rig.config->setFloatValue(items::diversityDelay, 2.0f);
    rig.config->setIntValue(items::diversityRate, 1);
    rig.start(nullptr, &writer);
    std::vector<std::pair<int, uint32_t>> seen;  // fault 22 and blend word at each status write
    int statuses = 0;
    rig.afterPass = [&] {
        if (rig.faults.statusUpdates == statuses) return;
        statuses = rig.faults.statusUpdates;
        seen.emplace_back(rig.faults.value(items::faultDiversityRamping), rig.audio.digitalMessage().blend());
    };
    rig.run(4 * 44100);
    ASSERT_GE(seen.size(), 6u);
    EXPECT_EQ(seen.front(), std::make_pair(1, 1u)) << "ramping: fault set, blend 1";
    EXPECT_EQ(seen.back(), std::make_pair(0, 2u)) << "converged: fault clear, blend 2";
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_LE(seen[i].first, seen[i - 1].first) << "the fault clears once, for good";
        EXPECT_GE(seen[i].second, seen[i - 1].second) << "the blend moves once, from 1 to 2";
        EXPECT_EQ(seen[i].first == 1, seen[i].second == 1u);
    }
    EXPECT_EQ(rig.audio.analogMessage().blend(), 2u);
    EXPECT_DOUBLE_EQ(rig.model.counters().currentDelay[simAnalog], 2.5 * 44100);
}

// With the captures stopped after the first pass nothing moves, so the free list holds
// the pool less what the capture engines were primed with; the pool is sized through the
// card's DMA buffers. The first health check comes with the 24th status record. The line is
// whole, both on standard output without an error log and as one entry of the log.
TEST(audioServiceShared, theHealthLineComesAt99FreeBlocksNotAt100) {
    // The first health line up to its line end, its source line and routing interval as N:
    // from the log's first entry when there is a log, else from standard output; "" for none.
    auto healthLine = [](size_t dmaBuffers, bool logged, int* freeBlocks) {
        sharedStatusMem writer;
        EXPECT_EQ(writer.initSharedMem(nullptr, true), 0);
        recordingSyslog sink;
        ErrTrcLog log(&sink);
        simCardConfig config;
        config.dmaBufferLimit = dmaBuffers;
        audioControlRig rig(config);
        if (logged) rig.log = &log;
        testing::internal::CaptureStderr();  // the card reports each buffer it cannot give
        rig.start(nullptr, &writer);
        testing::internal::GetCapturedStderr();
        rig.card->configureCapture(0, 0, 0, 0);
        testing::internal::CaptureStdout();
        rig.run(13 * 44100);
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_GE(rig.faults.statusUpdates, 24);
        *freeBlocks = rig.audio.listSize(audioControl::freeBlocks);
        if (logged) {
            const auto entries = sink.entries();
            output = entries.empty() ? "" : entries.front().text;
        }
        patternMatch line;
        const char* health = "E(RR|rr) #0 in qmAudioControl::service\\(\\)[^\\n]*\\n?";
        if (!searchPattern(output, health, &line)) return std::string();
        return replacePattern(line[0], "(line|MD:) \\d+", "$1 N");
    };
    int freeBlocks = 0;
    healthLine(0, false, &freeBlocks);
    const size_t primed = audioControl::poolBlocks - static_cast<size_t>(freeBlocks);
    const std::string words = "in qmAudioControl::service() - line N: "
                              "Free Audio Blocks: F 99 AP 0 AD 0 AC 0 DP 0 DC 0 / L: 9999 MD: N\n";
    struct healthCase {
        int free;
        bool logged;
        std::string line;
    };
    for (const healthCase& c : {healthCase{99, false, "ERR #0 " + words}, healthCase{100, false, ""},
                                healthCase{99, true, "Err #0 " + words}}) {
        SCOPED_TRACE(std::to_string(c.free) + (c.logged ? " logged" : ""));
        EXPECT_EQ(healthLine(primed + static_cast<size_t>(c.free), c.logged, &freeBlocks), c.line);
        EXPECT_EQ(freeBlocks, c.free);
    }
}

// Source 6: the digital playback carries what a loopback peer sent to qmMn's RTP port,
// once the receiver holds more than its high watermark.
TEST(audioServiceShared, monitorSource6PlaysTheReceivedRtpStream) {
    simCardConfig config;
    config.recordPairs = 44100;
    audioControlRig rig(config);
    rig.config->setIntValue(items::monitorSource, 6);
    rig.start();

    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!udpPortTaken(audioControl::rtpPort) && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const uniqueFd sender = udpPeer();
    const sockaddr_in receiver = loopbackAddress(audioControl::rtpPort);
    constexpr int packets = 80;
    for (int p = 0; p < packets; ++p) {
        uint8_t packet[1036] = {0x80, 0x0A};
        storeBe16(packet + 2, static_cast<uint16_t>(p));
        for (int f = 0; f < 256; ++f) {
            const int frame = p * 256 + f + 1;  // no silent frame
            storeBe16(packet + 12 + 4 * f, static_cast<uint16_t>(frame));
            storeBe16(packet + 14 + 4 * f, static_cast<uint16_t>(-frame));
        }
        ASSERT_EQ(sendto(sender.get(), packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&receiver),
                         sizeof receiver),
                  1036);
        // Each packet taken before the next is sent: a receiver kept from running meanwhile
        // loses none to the socket's buffer.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (rig.audio.rtpSink().fillCount(0) < static_cast<uint32_t>((p + 1) * 256) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(rig.audio.rtpSink().fillCount(0), static_cast<uint32_t>((p + 1) * 256)) << "packet " << p;
    }

    rig.run(44100);
    const std::vector<simOutputPair> played = rig.model.recordedOutput(simDigital);
    size_t first = 0;
    while (first < played.size() && played[first].left == 0 && played[first].right == 0) ++first;
    ASSERT_LT(first, played.size()) << "something was played";
    int frame = 0;
    while (first + static_cast<size_t>(frame) < played.size() && frame < packets * 256 - 2205) {
        const simOutputPair& pair = played[first + static_cast<size_t>(frame)];
        ASSERT_EQ(pair.left, (frame + 1) << 8) << frame;
        ASSERT_EQ(pair.right, static_cast<int16_t>(-(frame + 1)) * 256) << frame;
        ++frame;
    }
    EXPECT_EQ(frame, packets * 256 - 2205) << "the stream, until the ring fell below its low watermark";
}
