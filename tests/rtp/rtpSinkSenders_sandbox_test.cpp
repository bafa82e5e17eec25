// The RTP receiver against senders on and beyond the unit's networks, over a veth pair
// to a host in a network namespace of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foreignNetwork.h"
#include "rtp/rtpSink.h"
#include "loopback.h"
#include "recorders.h"
#include "rtpPackets.h"
#include "sandbox.h"
#include "services/errTrcLog.h"

using namespace audioStreamingSpace;

namespace {

// Sends RTP packets to a running CRtpSink from two sockets of the far host, one with a neighbour
// address and one with a stranger address, and compares the sink's fill count with its count of
// refused datagrams. Neighbour packets are repeated until the first one is played, which gives the
// baseline. Then stranger and neighbour packets alternate, and the receiver is stopped before the
// exact checks.
TEST(rtpSinkSenders, onlyTheUnitsNetworksArePlayed) {
    QM_REQUIRE_SANDBOX();
    foreignNetwork far;
    ASSERT_TRUE(far.ready());
    const uniqueFd neighbour = far.udpSenderFrom(foreignNetwork::neighbourAddress);
    const uniqueFd stranger = far.udpSenderFrom(foreignNetwork::strangerAddress);
    ASSERT_TRUE(neighbour.valid() && stranger.valid());
    const uint16_t port = freeUdpPort();
    recordingSyslog syslog;
    // Declared before the sink, so the log outlives it: locals are destroyed in reverse order.
    ErrTrcLog log{&syslog};
    processLogScope installed{log};
    CRtpSink sink{1, 88200, 2};
    ASSERT_EQ(sink.startReceiver(port, 4410, 2205, 44100.0, 44100.0), 0);
    sockaddr_in unit{};
    unit.sin_family = AF_INET;
    unit.sin_port = htons(port);
    inet_pton(AF_INET, foreignNetwork::unitAddress, &unit.sin_addr);
    auto sendFrom = [&](const uniqueFd& from, uint32_t firstFrame) {
        const std::vector<uint8_t> p = rtpPacketOf(firstFrame);
        sendto(from.get(), p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&unit), sizeof unit);
    };
    auto waitFor = [](auto condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Evaluated once more, so a condition met just at the deadline still counts.
        return condition();
    };
    // The pair carries traffic once a neighbour's packet has been played.
    uint32_t frame = 0;
    ASSERT_TRUE(waitFor([&] {
        // Resent on each poll while nothing is played, since UDP reports no loss; the frame number
        // moves on by one packet of 256 frames.
        if (sink.fillCount(0) == 0) sendFrom(neighbour, frame += 256);
        return sink.fillCount(0) > 0;
    }));
    const uint32_t before = sink.fillCount(0);
    constexpr uint32_t pairs = 5;
    for (uint32_t k = 0; k < pairs; ++k) {
        sendFrom(stranger, 7777);
        sendFrom(neighbour, frame += 256);
    }
    // Five pairs must add 5 * 256 = 1280 frames; >= lets a surplus end the wait and fail the
    // equality check below.
    const bool settled = waitFor([&] { return sink.fillCount(0) >= before + pairs * 256 && sink.refusedDatagrams() >= pairs; });
    sink.stopReceiver();
    ASSERT_TRUE(settled) << sink.fillCount(0) << " " << sink.refusedDatagrams();
    EXPECT_EQ(sink.fillCount(0), before + pairs * 256) << "the stranger's packets are not played";
    EXPECT_EQ(sink.refusedDatagrams(), pairs);
    const std::vector<std::string> lines = syslog.reports();
    ASSERT_EQ(lines.size(), 1u) << "once per episode";
    // rfind from position 0 is a prefix test, leaving the sender's port open.
    EXPECT_EQ(lines[0].rfind("RTP datagrams refused: 10.77.0.2:", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(", sender not on the unit's networks"), std::string::npos) << lines[0];
}

}  // namespace
