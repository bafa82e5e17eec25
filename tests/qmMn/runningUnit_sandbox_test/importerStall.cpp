// An importer on the running unit that registers, asks for 30,000-byte ping answers 100
// times a second and never reads them: the exciter's stream goes on, the importer loses its
// own connection, and a proper importer that connects after it is served; what the stream
// lost or made late meanwhile is told in the error log (an exporter held behind the
// importer's sends stopped its stream for seconds and lost hundreds of captures). The check
// ends once its connections are an episode ended in the log, as the other checks expect to
// find none open. The blocks of each second are printed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "exporterErrorLog.h"
#include "linkPackets.h"
#include "links/dataLinkManager.h"
#include "loopback.h"
#include "runningUnit.h"
#include "sandbox.h"
#include "services/clock.h"
#include "services/faultEpisode.h"

namespace {

constexpr uint32_t registrationId = 0x10000000;
constexpr uint32_t pingId = 0x11000000;
constexpr uint32_t pingAnswerId = 0x11000001;
constexpr uint32_t stalledAnswerBytes = 30000;
constexpr uint32_t properAnswerBytes = 64;
constexpr auto pingSpacing = std::chrono::milliseconds(10);
// Far more answers than the kernel's buffers on both sides hold: the link must give up.
constexpr int pingBound = 2000;
constexpr int replyDeadlineMs = unitDeadlineMs;

std::vector<uint8_t> le32(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out;
    for (const uint32_t w : words) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    return out;
}

std::vector<uint8_t> ping(uint32_t answerBytes) { return wirePacket({0, 0, 0, pingId}, le32({7, 8, answerBytes, 9})); }

bool sendWhole(const uniqueFd& fd, const std::vector<uint8_t>& bytes) {
    return send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// An importer connection that never reads: its receive buffer stays small, so that the
// exporter's answers fill it at once.
uniqueFd stalledImporter() {
    uniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int small = 4096;
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const sockaddr_in to = loopbackAddress(dlmImporterPort);
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) fd.reset();
    return fd;
}

// The next whole packet the importer receives, or false once the deadline passed.
bool nextPacket(const uniqueFd& fd, linkPacketReader& reader, receivedLinkPacket* out) {
    std::vector<receivedLinkPacket> got;
    uint8_t buffer[65536];
    while (got.empty()) {
        if (!waitReadable(fd.get(), replyDeadlineMs)) return false;
        const ssize_t n = recv(fd.get(), buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        reader.feed(buffer, static_cast<size_t>(n), &got);
    }
    *out = got.front();
    return true;
}

TEST(importerStall, anImporterThatReadsNothingLosesItsConnectionAndNeverTheProgramme) {
    QM_REQUIRE_SANDBOX();
    runningUnit& u = unit();
    const size_t logBefore = u.run.err().size();
    latenessTold lateness(u);

    const uniqueFd stalled = stalledImporter();
    ASSERT_TRUE(stalled.valid());
    ASSERT_TRUE(sendWhole(stalled, wirePacket({0, 0, 0, registrationId}, {'s', 't', 'a', 'l', 'l'})));
    const int64_t fromUs = monotonicUs();
    int sent = 0;
    while (sent < pingBound && sendWhole(stalled, ping(stalledAnswerBytes))) {
        ++sent;
        std::this_thread::sleep_for(pingSpacing);
    }
    const int64_t lostUs = monotonicUs();
    EXPECT_LT(sent, pingBound) << "the exporter gave up the importer that takes nothing";

    // Every second from the first ping to a second after the connection was lost.
    const int seconds = static_cast<int>((lostUs - fromUs) / 1000000) + 2;
    ASSERT_TRUE(waitFor([&] { return u.exciter.blockArrivedAfter(fromUs + int64_t{seconds} * 1000000); },
                        unitDeadlineMs))
        << "the stream went on";
    printBlocksPerSecond(u.exciter.blocksPerSecond(fromUs, seconds),
                         "while " + std::to_string(sent) + " pings went unread");

    const uniqueFd proper = tcpConnect(dlmImporterPort);
    ASSERT_TRUE(proper.valid());
    const int on = 1;
    setsockopt(proper.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    linkPacketReader reader;
    receivedLinkPacket reply;
    ASSERT_TRUE(sendWhole(proper, wirePacket({0, 0, 0, registrationId}, {'p', 'r', 'o', 'p', 'e', 'r'})));
    ASSERT_TRUE(nextPacket(proper, reader, &reply)) << "registered";
    EXPECT_EQ(reply.fields.clMsg, registrationId);
    ASSERT_TRUE(sendWhole(proper, ping(properAnswerBytes)));
    ASSERT_TRUE(nextPacket(proper, reader, &reply)) << "answered";
    EXPECT_EQ(reply.fields.clMsg, pingAnswerId);
    EXPECT_TRUE(reply.crcGood);
    EXPECT_EQ(reply.payload.size(), 12 + properAnswerBytes);

    const auto logSince = [&] { return errorLogEntries(u.run.err().substr(logBefore)); };
    EXPECT_TRUE(waitFor([&] { return !entriesStartingWith(logSince(), "importer connections: quiet again").empty(); },
                        faultEpisode::quietPeriodSeconds * 1000 + unitDeadlineMs));
    lateness.expectAllTold("while an importer read nothing");
}

}  // namespace
