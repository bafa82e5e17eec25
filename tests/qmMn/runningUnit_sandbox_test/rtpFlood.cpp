// An accepted RTP sender far faster than the play rate on the running unit: its packets
// meet a full receive ring one after another, and that is one episode in the error log (a
// line when it starts, one with its count once it has been quiet), never a line per
// dropped packet on the console or in the log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "config/exporterPorts.h"
#include "exporterErrorLog.h"
#include "loopback.h"
#include "rtpPackets.h"
#include "runningUnit.h"
#include "sandbox.h"
#include "textPatterns.h"

namespace {

// Bounds of the flood: a couple of seconds, and no more datagrams than a fast machine
// sends in them.
constexpr auto floodLength = std::chrono::seconds(2);
constexpr uint32_t floodDatagrams = 400000;
constexpr int episodeEndDeadlineMs = 60000;
const std::string fullRing = "RTP receive ring full, audio dropped: ";

TEST(rtpFlood, aSenderFasterThanThePlayRateIsOneEpisode) {
    QM_REQUIRE_SANDBOX();
    runningUnit& u = unit();
    const size_t logBefore = u.run.err().size();
    u.console->ask("status");  // what was printed before the flood stays out of the reply below
    const auto logSince = [&] { return errorLogEntries(u.run.err().substr(logBefore)); };

    const uniqueFd sender = udpPeer();
    const sockaddr_in receiver = loopbackAddress(exporterPorts::rtpReceive);
    const auto end = std::chrono::steady_clock::now() + floodLength;
    uint32_t sent = 0;
    while (sent < floodDatagrams && std::chrono::steady_clock::now() < end) {
        sendDatagram(sender, receiver, rtpPacketOf(256 * sent));
        ++sent;
    }

    std::vector<std::string> lines;
    waitFor(
        [&] {
            lines = entriesStartingWith(logSince(), fullRing);
            return lines.size() >= 2;
        },
        episodeEndDeadlineMs);
    const std::string console = u.console->ask("status");
    std::printf("%u datagrams sent in the flood; the error log's lines of it:\n%s\n", sent,
                testing::PrintToString(lines).c_str());
    EXPECT_EQ(console.find("receive buffer full"), std::string::npos) << console.substr(0, 2000);
    EXPECT_EQ(console.find("rxThreadLoop()"), std::string::npos) << console.substr(0, 2000);
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind(fullRing + "channel ", 0), 0u) << lines[0];
    patternMatch count;
    ASSERT_TRUE(searchPattern(lines[1], "^" + fullRing + "quiet again after (\\d+) occurrences$", &count)) << lines[1];
    EXPECT_GT(std::stol(count[1]), 1) << "the drops of the flood are counted in the one episode";
    EXPECT_EQ(entriesNaming(logSince(), {"RTP"}).size(), 2u) << testing::PrintToString(logSince());
}

}  // namespace
