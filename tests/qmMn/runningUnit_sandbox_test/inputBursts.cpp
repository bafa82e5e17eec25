// Bursts of input on the running unit from senders that are allowed but not gentle, all
// sent at once so that their quiet periods pass together: importer connections that send
// garbage and close (the first served, the rest newcomers beside it, refused), RTP
// datagrams too short for their packet, and 20,000 RCC requests on the PSD port. The
// exciter's stream goes on; the refused requests are counted on the console, and each answer
// finds its request's sender; each kind of refused input is one episode in the error log, a
// line when it starts and one with its count once it has been quiet for its quiet period
// (ended by the time alone: nothing more is sent); and nothing is logged per connection, per
// close, per datagram or per request, and no error report. What the stream lost or made
// late meanwhile is told in the log, as lateness, not as a refusal's fault.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "config/exporterPorts.h"
#include "exporterErrorLog.h"
#include "links/dataLinkManager.h"
#include "loopback.h"
#include "runningUnit.h"
#include "sandbox.h"
#include "services/clock.h"
#include "services/faultEpisode.h"

namespace {

constexpr int connections = 100;
constexpr int datagrams = 40;
constexpr size_t shortDatagramBytes = 100;  // of the 1036 an RTP packet of the stream has
constexpr int burstRequests = 20000;
constexpr int watchedSeconds = 10;
// The episodes end a quiet period after the bursts; the deadline only bounds a broken run.
constexpr int burstEndDeadlineMs = 120000;

struct episode {
    const char* what;
    std::string count;  // in the line at its end; empty: any
    int64_t lastInputUs;
    double endedAfter = -1;  // seconds from the last input to the end line
};

// What this shows is the whole unit's: the stream goes on through the bursts and each
// refusal is said once. It does not reach the core library's routing of a full answer
// queue: the PSD port hands the core no more requests of a kind than that queue holds, so
// the answers to this burst always find room there, and the test passes whether or not
// the routing would hold the exciter's packets behind a full answer queue. That the routing
// drops such an answer and goes on with the exciter's packets is the core library's unit
// test's (eexCoreLib_concurrent_test, refusedAnswersAndImporterPacketsAreDroppedAndTheExciterGoesOn);
// the port's bound is the port's unit test's (psdPort_sandbox_test).
TEST(inputBursts, neverStallTheExciterAndAreOneEpisodeEachInTheLog) {
    QM_REQUIRE_SANDBOX();
    runningUnit& u = unit();
    const size_t logBefore = u.run.err().size();
    latenessTold lateness(u);
    const std::string countedBefore = u.console->ask("status");
    const auto logSince = [&] { return errorLogEntries(u.run.err().substr(logBefore)); };

    // The importers stay connected while the burst lasts, so that each new one comes
    // beside the one served, as a newcomer that shows no frame; then they all close. Each
    // burst's last input comes after the time noted before it is sent: the connections
    // served, after the first.
    const int64_t firstConnectionUs = monotonicUs();
    std::vector<uniqueFd> importers;
    while (importers.size() < connections - 1) importers.push_back(tcpConnect(dlmImporterPort));
    const int64_t lastConnectionUs = monotonicUs();
    importers.push_back(tcpConnect(dlmImporterPort));
    const std::vector<uint8_t> garbage(64, 'Z');
    for (const uniqueFd& importer : importers) {
        ASSERT_TRUE(importer.valid());
        ASSERT_EQ(send(importer.get(), garbage.data(), garbage.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(garbage.size()));
    }
    const uniqueFd rtp = udpPeer();
    const std::vector<uint8_t> shortDatagram(shortDatagramBytes, 0x80);
    int64_t lastDatagramUs = 0;
    for (int i = 0; i < datagrams; ++i) {
        lastDatagramUs = monotonicUs();
        ASSERT_TRUE(sendDatagram(rtp, loopbackAddress(exporterPorts::rtpReceive), shortDatagram));
    }
    const uniqueFd rcc = udpPeer();
    for (int i = 0; i < burstRequests; ++i) sendDatagram(rcc, loopbackAddress(psdPortNumber), rccRequest(smxStatusId));
    const int64_t sentUs = monotonicUs();
    importers.clear();

    episode episodes[] = {{"importer connections: ", "", firstConnectionUs},
                          {"importer newcomers refused: ", "", lastConnectionUs},
                          {"importer input refused: ", "", lastConnectionUs},
                          {"RTP datagrams refused: ", std::to_string(datagrams), lastDatagramUs}};
    const int64_t watchedUs = int64_t{watchedSeconds} * 1000000;
    waitFor(
        [&] {
            const std::vector<std::string> entries = logSince();
            bool all = u.exciter.blockArrivedAfter(sentUs + watchedUs);
            for (episode& e : episodes) {
                if (e.endedAfter < 0 && entriesStartingWith(entries, e.what).size() >= 2)
                    e.endedAfter = static_cast<double>(monotonicUs() - e.lastInputUs) / 1e6;
                all = all && e.endedAfter >= 0;
            }
            return all;
        },
        burstEndDeadlineMs);

    ASSERT_TRUE(u.exciter.blockArrivedAfter(sentUs + watchedUs)) << "the stream went on";
    printBlocksPerSecond(u.exciter.blocksPerSecond(sentUs, watchedSeconds),
                         "after " + std::to_string(burstRequests) + " RCC requests");

    // The console's reply carries whatever the exporter printed since the last command.
    const std::string console = u.console->ask("status");
    EXPECT_GT(counterGrowth(countedBefore, console, "RCC/EAS Requests Refused"), 0) << console;
    EXPECT_EQ(counterGrowth(countedBefore, console, "RCC/EAS Answers Dropped"), 0)
        << "each answer found its request's sender\n" << console;
    EXPECT_EQ(console.find("msg Queue is full"), std::string::npos) << "the core's queues never overflow";

    const std::vector<std::string> entries = logSince();
    std::vector<std::string> episodeLines;
    for (const episode& e : episodes) {
        SCOPED_TRACE(e.what);
        const std::vector<std::string> lines = entriesStartingWith(entries, e.what);
        ASSERT_EQ(lines.size(), 2u) << u.run.err();
        const std::string ending = std::string(e.what) + "quiet again after " + e.count;
        EXPECT_EQ(lines[1].rfind(ending, 0), 0u) << lines[1];
        EXPECT_GE(e.endedAfter, faultEpisode::quietPeriodSeconds)
            << "an episode ends once it has been quiet for its whole spell";
        episodeLines.insert(episodeLines.end(), lines.begin(), lines.end());
    }
    EXPECT_EQ(entriesNaming(entries, {"importer", "RTP"}).size(), episodeLines.size())
        << "nothing per connection, per close or per datagram:\n" << testing::PrintToString(entries);
    const std::vector<std::string> rccLines = entriesNaming(entries, {"RCC"});
    EXPECT_LE(rccLines.size(), 2u) << "refused requests are one episode\n" << testing::PrintToString(rccLines);
    EXPECT_EQ(errorReports(entries), "") << "refused input is no error";
    lateness.expectAllTold("after the bursts");
}

}  // namespace
