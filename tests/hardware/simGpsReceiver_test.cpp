// The exporter's GPS protocol against the simulated receiver, wired back to back: the rate
// set-up with every kind of answer, the navigation record of a simulated second, and
// noise on the line that must never stop the input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakeClock.h"
#include "timeKeeper/gpsReceiver.h"
#include "hardware/sim/simGpsReceiver.h"

namespace {

// The two ends and the bytes on the line between them. The receiving side keeps what the
// scanner leaves unconsumed, as the time keeper's receive buffer does.
struct gpsLine {
    traceLevel quiet{0};
    gpsReceiver exporter;
    std::vector<uint8_t> line;
    bool readEachWrite = false;  // the exporter reads between the receiver's writes
    int messagesRead = 0;
    simGpsReceiver receiver{[this](const uint8_t* data, size_t count) {
        line.insert(line.end(), data, data + count);
        if (readEachWrite) readLine();
    }};

    gpsLine() { exporter.resetGps(&quiet, 0); }

    int readLine() {
        const gpsParseResult result = exporter.parseGpsBytes(line.data(), static_cast<int>(line.size()));
        line.erase(line.begin(), line.begin() + result.keepOffset);
        messagesRead += result.messages;
        return result.messages;
    }
    // One status pass: read, then at most one set-up frame out.
    void pass() {
        readLine();
        if (exporter.initPhase() != 1) return;
        const uint8_t* frame = nullptr;
        const int length = exporter.nextInitMessage(&frame);
        if (length > 0) receiver.heard(frame, static_cast<size_t>(length));
    }
};

}  // namespace

TEST(simGpsReceiver, setUpCompletesWhenAcknowledged) {
    fakeClock clock;
    gpsLine gps;
    for (int pass = 0; pass < 40 && gps.exporter.initPhase() == 1; ++pass) gps.pass();
    EXPECT_EQ(gps.exporter.initPhase(), 2);
    const auto requests = gps.receiver.rateRequests();
    ASSERT_EQ(requests.size(), 13u);
    EXPECT_EQ(requests.back(), (std::pair<uint8_t, uint8_t>{41, 1})) << "geodetic navigation every second";
}

TEST(simGpsReceiver, refusedStepsAreRetriedAndSilenceIsSeenByTheNextFrame) {
    fakeClock clock;
    gpsLine gps;
    gps.receiver.setAnswer(simGpsReceiver::answer::refuse);
    for (int pass = 0; pass < 9; ++pass) gps.pass();
    const auto refused = gps.receiver.rateRequests();
    ASSERT_EQ(refused.size(), 9u);
    EXPECT_EQ(refused[4].first, 2) << "four refusals of step 1, then step 2";
    EXPECT_EQ(refused[8].first, 4) << "four refusals of step 2, then step 3";

    gps.receiver.setAnswer(simGpsReceiver::answer::silent);
    gps.pass();
    clock.advanceUs(3000000);
    gps.pass();
    EXPECT_EQ(gps.exporter.ackStateOf(gpsReceiver::msgSetMessageRate), gpsReceiver::ackAwaiting)
        << "nothing arrived, so nothing timed out yet";
    gps.receiver.second(1781000000);
    gps.readLine();
    EXPECT_EQ(gps.exporter.ackStateOf(gpsReceiver::msgSetMessageRate), gpsReceiver::ackTimedOut);
}

TEST(simGpsReceiver, simulatedSecondGivesTheNavigationRecord) {
    fakeClock clock;
    gpsLine gps;
    simGpsReceiver::fix weak;
    weak.satellites = 3;
    weak.fixType = 3;
    gps.receiver.setFix(weak);
    gps.receiver.setExtraMessages(true);
    gps.receiver.setSplitFrames(true);
    gps.readEachWrite = true;
    gps.receiver.second(1781000123);  // 2026-06-09 10:15:23 UTC
    EXPECT_EQ(gps.messagesRead, 5) << "version, clock status, 1PPS time, error and geodetic, each in two writes";
    ASSERT_TRUE(gps.exporter.navDataUpdated(true));
    uint8_t record[gpsReceiver::navRecordSize];
    gps.exporter.getNavData(record);
    EXPECT_EQ(record[22] << 8 | record[23], 2026);
    EXPECT_EQ((std::vector<int>{record[24], record[25], record[26], record[27]}), (std::vector<int>{6, 9, 10, 15}));
    EXPECT_EQ(record[28] << 8 | record[29], 23000);
    EXPECT_EQ(record[7], 0x07) << "three satellites";
    EXPECT_EQ(gps.exporter.fixQuality(), 2) << "acquiring";
    EXPECT_NE(gps.exporter.messageBuffer(52)->length, 0);
}

TEST(simGpsReceiver, noiseOnTheLineNeverStopsTheInput) {
    fakeClock clock;
    gpsLine gps;
    const std::string text = "$PSRF150,1*3E\r\n$GPGGA,101523.000,3854.0000,N,07700.0000,W,1,08,1.0,50.0,M,,,,*2A\r\n";
    gps.receiver.sendRaw(std::vector<uint8_t>(text.begin(), text.end()));
    std::vector<uint8_t> garbage(10000);
    for (size_t k = 0; k < garbage.size(); ++k) garbage[k] = static_cast<uint8_t>(k * 7919 % 251);
    garbage.insert(garbage.end(), {0xA0, 0xA2, 0x00});  // a frame start cut short
    gps.receiver.sendRaw(garbage);
    gps.readLine();
    EXPECT_LE(gps.line.size(), 195u) << "no more than a frame's beginning is kept";
    // The cut start swallows what follows until its claimed length has arrived and fails;
    // the receiver's every-second messages bring that about.
    for (int pass = 0; pass < 80 && gps.exporter.initPhase() == 1; ++pass) {
        if (pass % 2 == 0) gps.receiver.second(1781000124 + pass / 2);
        gps.pass();
    }
    EXPECT_EQ(gps.exporter.initPhase(), 2);
    EXPECT_TRUE(gps.exporter.navDataUpdated(true));
}
