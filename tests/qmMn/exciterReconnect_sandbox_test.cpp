// The exciter link of a running qmMn reopened while it streams: by a changed exciter port
// or address that a configuration client sets, and by the console's "e2xd". After every
// opening the exciter receives nothing before the 16th timing message, and the link opens
// at most once a second.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exporterConsoleLine.h"
#include "exporterPeers.h"
#include "exporterRig.h"
#include "sandbox.h"
#include "testExciter.h"
#include "textPatterns.h"

namespace {

constexpr uint16_t holdoff = 16;  // qmMn sets E2X_PACKET_HOLDOFF to this at start
constexpr int streamDeadlineMs = 20000;

uint16_t lastTimingSeq(const std::vector<exciterPacket>& packets) {
    for (auto p = packets.rbegin(); p != packets.rend(); ++p) {
        if (p->clMsg == exciterTimingMsg) return p->clSeq;
    }
    return 0;
}

// The first packet after an opening is the holdoff-th timing message since it: its AFL SEQ
// counts the holdoff - 1 timing messages held off, the data message of each of their
// blocks (one per block in MP1), and one data message more when the opening came between
// a block's timing and data messages. When the old stream ended just before this opening
// (and no wait was cut short), exactly holdoff blocks are missing between the two streams;
// otherwise the blocks of earlier openings and of cut waits are missing as well.
void expectHeldOff(const exciterPacket& first, uint16_t timingBefore, bool dataPending, bool onlyThisOpening,
                   const std::string& what) {
    EXPECT_EQ(first.clMsg, exciterTimingMsg) << what;
    const int afl = 2 * (holdoff - 1) + 1;
    const int blocks = static_cast<uint16_t>(first.clSeq - timingBefore);
    if (onlyThisOpening) {
        EXPECT_EQ(first.aflSeq, afl + (dataPending ? 1 : 0)) << what;
        EXPECT_EQ(blocks, holdoff) << what;
    } else {
        EXPECT_TRUE(first.aflSeq == afl || first.aflSeq == afl + 1) << what << ": AFL SEQ " << first.aflSeq;
        EXPECT_GE(blocks, holdoff) << what;
    }
}

void expectCleanStream(testExciter& exciter, const std::string& what) {
    const exciterCounts n = exciter.counts();
    EXPECT_EQ(n.malformed + n.crcFailures + n.aflSeqBreaks + n.timingOutOfOrder + n.dataPerBlockFaults +
                  n.startsWithoutTiming,
              0u)
        << what << ": malformed " << n.malformed << ", CRC " << n.crcFailures << ", AFL " << n.aflSeqBreaks
        << ", timing " << n.timingOutOfOrder << ", blocks " << n.dataPerBlockFaults << ", starts "
        << n.startsWithoutTiming;
}

// qmMn streaming to the exciter of its configuration (UDP, 127.0.0.1:9000).
struct streamingRun {
    streamingRun() {
        run.start({"-fg"});
        streaming = exciter && run.inLoop() && exciter->waitFor(20, streamDeadlineMs).size() >= 20;
    }
    std::unique_ptr<testExciter> exciter = testExciter::udp("127.0.0.1", 9000);
    exporterRun run;
    bool streaming = false;
};

TEST(exciterReconnect, aChangedPortOrAddressReopensTheLinkToTheNewExciterWithTheHoldoff) {
    QM_REQUIRE_SANDBOX();
    streamingRun unit;
    ASSERT_TRUE(unit.streaming) << unit.run.err();
    configClient client;
    ASSERT_TRUE(client.ready());

    const struct {
        const char* item;
        const char* value;
        const char* address;
        uint16_t port;
    } changes[] = {
        {"EXCITER_PORT", "9001", "127.0.0.1", 9001},
        {"Exctr_IP_Addr", "127.0.0.2", "127.0.0.2", 9001},
    };
    std::unique_ptr<testExciter> before = std::move(unit.exciter);
    for (const auto& change : changes) {
        std::unique_ptr<testExciter> next = testExciter::udp(change.address, change.port);
        ASSERT_TRUE(next) << change.item;
        ASSERT_TRUE(client.set(change.item, change.value)) << change.item;
        const std::vector<exciterPacket> arrived = next->waitFor(24, streamDeadlineMs);
        ASSERT_GE(arrived.size(), 24u) << change.item;
        // The last packets to the old exciter left before the opening; none comes after it.
        const std::vector<exciterPacket> old = before->packets();
        ASSERT_FALSE(old.empty()) << change.item;
        EXPECT_LT(old.back().arrivalUs, arrived.front().arrivalUs) << change.item;
        expectHeldOff(arrived.front(), lastTimingSeq(old), old.back().clMsg == exciterTimingMsg, true, change.item);
        expectCleanStream(*next, change.item);
        before = std::move(next);
    }
}

// The seconds (of the trace's time stamp) of the openings that the link traced.
std::vector<long> openingSeconds(const std::string& printed) {
    std::vector<long> seconds;
    for (const patternMatch& m : allMatches(printed, " *(\\d+)\\.\\d{6}: Opening UDP E2X connection to 127\\.0\\.0\\.1"))
        seconds.push_back(std::stol(m[1]));
    return seconds;
}

TEST(exciterReconnect, e2xdReopensTheLinkAtMostOnceASecondWithTheHoldoff) {
    QM_REQUIRE_SANDBOX();
    streamingRun unit;
    ASSERT_TRUE(unit.streaming) << unit.run.err();
    consoleLine console;
    ASSERT_TRUE(console.open_());
    console.ask("stdout");
    console.ask("tx 9 2");  // the link traces its openings and delays
    testExciter& exciter = *unit.exciter;
    const size_t packetsBefore = exciter.packets().size();

    // Each "e2xd" after the first comes right after the opening before it, mostly within
    // that opening's second.
    constexpr size_t requests = 3;
    std::string printed;
    for (size_t openings = 1; openings <= requests; ++openings) {
        printed += console.ask("e2xd");
        waitFor(
            [&] {
                printed += console.readUntil("\n", 100);
                return openingSeconds(printed).size() >= openings;
            },
            streamDeadlineMs);
    }
    const std::vector<long> seconds = openingSeconds(printed);
    ASSERT_EQ(seconds.size(), requests) << printed;
    for (size_t i = 1; i < requests; ++i) EXPECT_LT(seconds[i - 1], seconds[i]) << "two openings in one second:\n" << printed;

    // Every restart of the stream (the AFL SEQ starting afresh) is held off.
    const size_t after = 24;
    waitFor([&] { return exciter.packets().size() >= packetsBefore + 2 * holdoff + after; }, streamDeadlineMs);
    const std::vector<exciterPacket> packets = exciter.packets();
    int restarts = 0;
    for (size_t i = packetsBefore; i < packets.size(); ++i) {
        if (packets[i].aflSeq == static_cast<uint16_t>(packets[i - 1].aflSeq + 1)) continue;
        ++restarts;
        const std::vector<exciterPacket> earlier(packets.begin(), packets.begin() + static_cast<std::ptrdiff_t>(i));
        expectHeldOff(packets[i], lastTimingSeq(earlier), packets[i - 1].clMsg == exciterTimingMsg, false,
                      "restart at packet " + std::to_string(i));
    }
    EXPECT_GE(restarts, 1);
    EXPECT_LE(restarts, static_cast<int>(requests));
    ASSERT_GE(packets.size(), packetsBefore + after);
    EXPECT_EQ(exciter.counts().crcFailures, 0u);
}

}  // namespace
