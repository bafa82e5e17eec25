// The RTP receiver fed by a real loopback sender: the watermarks, samples in host order,
// datagrams of the wrong size or header refused once per episode in the error log, and a
// full ring's drops as one episode too.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "osAbstraction/byteOrder.h"
#include "rtp/rtpSink.h"
#include "loopback.h"
#include "recorders.h"
#include "rtpPackets.h"
#include "services/errTrcLog.h"

using namespace audioStreamingSpace;

namespace {

template <class Condition>
bool within(Condition condition, int timeoutMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::vector<uint8_t> packetOf(uint32_t firstFrame, size_t size = 1036) { return rtpPacketOf(firstFrame, size); }

class rtpSinkTest : public testing::Test {
protected:
    void start(CRtpSink& s) {
        ASSERT_EQ(s.startReceiver(port, 4410, 2205, 44100.0, 44100.0), 0);
        ASSERT_TRUE(within([&] { return udpPortTaken(port); }));
    }
    void send(const std::vector<uint8_t>& datagram) {
        const sockaddr_in to = loopbackAddress(port);
        ASSERT_EQ(sendto(sender.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                         sizeof to),
                  static_cast<ssize_t>(datagram.size()));
    }
    void sendPackets(uint32_t firstFrame, uint32_t packets) {
        for (uint32_t k = 0; k < packets; ++k) send(packetOf(firstFrame + 256 * k));
    }
    bool fillReaches(CRtpSink& s, uint32_t fill) {
        return within([&] { return s.fillCount(0) == fill && s.fillCount(1) == fill; });
    }

    // The error log's entries, without the source lines of reports.
    std::vector<std::string> logged() const { return syslog.reports(); }

    // The log outlives the receivers, whose threads report to it.
    recordingSyslog syslog;
    ErrTrcLog log{&syslog};
    processLogScope installed{log};
    uint16_t port = freeUdpPort();
    uniqueFd sender = udpPeer();
    CRtpSink sink{1, 88200, 2};
};

TEST_F(rtpSinkTest, readsOnlyAboveTheHighWatermarkUntilBelowTheLowOne) {
    start(sink);
    sendPackets(0, 17);  // 4352 samples: not yet more than 4410
    ASSERT_TRUE(fillReaches(sink, 4352));
    const int16_t* samples = nullptr;
    EXPECT_EQ(sink.getReadBlock(0, &samples), 0);
    EXPECT_EQ(sink.readAudioSamples(1, 100), 0);

    sendPackets(4352, 1);
    ASSERT_TRUE(fillReaches(sink, 4608));
    for (int channel = 0; channel < 2; ++channel) {
        ASSERT_EQ(sink.getReadBlock(channel, &samples), 4608);
        for (int32_t i = 0; i < 4608; ++i)
            ASSERT_EQ(samples[i], static_cast<int16_t>(channel ? -i : i)) << channel << " " << i;
        // Down to the low watermark the channel keeps streaming; one below it stops.
        EXPECT_EQ(sink.readAudioSamples(channel, 4608 - 2205), 4608 - 2205);
        EXPECT_EQ(sink.getReadBlock(channel, &samples), 2205);
        EXPECT_EQ(samples[0], static_cast<int16_t>(channel ? -2403 : 2403));
        EXPECT_EQ(sink.readAudioSamples(channel, 1), 1);
        EXPECT_EQ(sink.getReadBlock(channel, &samples), 0);
    }
    EXPECT_EQ(sink.getReadBlock(2, &samples), -1);
    EXPECT_EQ(sink.readAudioSamples(-1, 1), -1);
}

// Datagrams of another size are refused like the rest: one line for the episode in the
// error log, each of them counted.
TEST_F(rtpSinkTest, dropsDatagramsOfAnyOtherSizeWhole) {
    start(sink);
    send(packetOf(0, 1035));
    send(packetOf(0, 1037));
    sendPackets(1000, 18);
    ASSERT_TRUE(fillReaches(sink, 18 * 256));
    EXPECT_EQ(sink.refusedDatagrams(), 2u);
    const std::vector<std::string> lines = logged();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("RTP datagrams refused: 127.0.0.1:", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(", partial RTP packet received (1035/1036 Bytes)"), std::string::npos) << lines[0];
    // The good packets that followed kept their frames in place.
    const int16_t* samples = nullptr;
    ASSERT_EQ(sink.getReadBlock(0, &samples), 18 * 256);
    for (int32_t i = 0; i < 18 * 256; ++i) ASSERT_EQ(samples[i], static_cast<int16_t>(1000 + i)) << i;
}

// Only the stream's header is played: version 2, payload type 10 with or without the
// marker, and the SSRC the stream locked to at its first packet.
TEST_F(rtpSinkTest, datagramsWithAnotherHeaderAreRefusedAndCountedOnce) {
    start(sink);
    sendPackets(0, 1);
    const bool locked = fillReaches(sink, 256);
    const struct {
        const char* what;
        size_t at;
        uint8_t value;
    } refused[] = {{"version 1", 0, 0x40}, {"version 3", 0, 0xC0}, {"payload type 11", 1, 0x0B},
                   {"a marked payload type 0", 1, 0x80}, {"another SSRC", 11, 0x02}};
    for (const auto& r : refused) {
        std::vector<uint8_t> p = packetOf(9999);
        p[r.at] = r.value;
        send(p);
    }
    std::vector<uint8_t> marked = packetOf(256);
    marked[1] = 0x8A;
    send(marked);
    sendPackets(512, 17);  // past the high watermark, so that the block can be read
    const bool taken = fillReaches(sink, 19 * 256);
    ASSERT_TRUE(locked && taken);
    EXPECT_EQ(sink.refusedDatagrams(), 5u);
    const int16_t* samples = nullptr;
    ASSERT_EQ(sink.getReadBlock(0, &samples), 19 * 256);
    for (int32_t i = 0; i < 19 * 256; ++i) ASSERT_EQ(samples[i], static_cast<int16_t>(i)) << i;
    const std::vector<std::string> lines = logged();
    ASSERT_EQ(lines.size(), 1u) << "once per episode";
    EXPECT_NE(lines[0].find(", not an RTP version 2 packet of payload type 10"), std::string::npos) << lines[0];
}

// The receiver keeps five samples of room: the packet that meets that level loses the
// rest of its frames, and what the socket had queued goes too. Packet after packet on a
// ring nobody reads is one episode: one line in the error log with both rings' state,
// each drop counted, nothing on the console.
TEST_F(rtpSinkTest, fullRingDropsAreCountedAsOneEpisode) {
    CRtpSink small{1, 1000, 2};
    start(small);
    testing::internal::CaptureStdout();
    sendPackets(0, 3);
    const bool filled = fillReaches(small, 768);
    constexpr uint32_t drops = 50;
    bool eachCounted = filled;
    for (uint32_t k = 1; k <= drops && eachCounted; ++k) {
        sendPackets(768 + 256 * (k - 1), 1);
        eachCounted = within([&] { return small.fullRingDrops() == k; });
    }
    const bool full = fillReaches(small, 995);
    small.stopReceiver();
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(filled && eachCounted && full) << small.fullRingDrops();
    EXPECT_EQ(printed, "") << "the console gets no line per dropped packet";
    const std::vector<std::string> lines = logged();
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0],
              "RTP receive ring full, audio dropped: channel 0; streaming, fill, write and read index of 1000 "
              "samples: left 0 995 995 0, right 0 995 995 0");
}

TEST_F(rtpSinkTest, secondStartIsIgnoredAndARestartClearsTheRings) {
    start(sink);
    sendPackets(0, 2);
    ASSERT_TRUE(fillReaches(sink, 512));
    testing::internal::CaptureStdout();
    EXPECT_EQ(sink.startReceiver(port, 4410, 2205, 44100.0, 44100.0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "RTP receive has already been started ... ignoring\n");
    EXPECT_EQ(sink.stopReceiver(), 0);
    EXPECT_FALSE(udpPortTaken(port));
    start(sink);
    EXPECT_EQ(sink.fillCount(0), 0u);
}

}  // namespace
