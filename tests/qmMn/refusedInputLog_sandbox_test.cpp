// Bad input to the built qmMn.x, started as the run command starts it, reaches its error log
// once per episode: a burst of importer connections that send garbage and close, and a
// burst of short RTP datagrams, each give one line when the episode starts and one with its
// count when it has been quiet for 10 s, ended by the time alone (nothing more is sent), and
// nothing per connection, per close or per datagram, and no error report.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "exporterErrorLog.h"
#include "exporterPeers.h"
#include "exporterRig.h"
#include "loopback.h"
#include "osAbstraction/uniqueFd.h"
#include "sandbox.h"

namespace {

constexpr uint16_t importerPort = 10000;
constexpr uint16_t rtpPort = 4444;
constexpr int connections = 100;
constexpr int datagrams = 40;
constexpr size_t shortDatagramBytes = 100;  // of the 1036 an RTP packet of the stream has
constexpr double quietSeconds = 10.0;
constexpr int episodeEndDeadlineMs = 25000;

using steady = std::chrono::steady_clock;

double secondsSince(steady::time_point t) { return std::chrono::duration<double>(steady::now() - t).count(); }

struct episode {
    const char* what;
    std::string count;  // in the line at its end; empty: any
    steady::time_point lastInput;
    double endedAfter = -1;  // seconds from the last input to the end line
};

TEST(refusedInputLog, burstsOfGarbageConnectionsAndShortRtpDatagramsAreOneEpisodeEach) {
    QM_REQUIRE_SANDBOX();
    quietExciter exciter;
    exporterRun run("", QM_EXPORTER_PROGRAM);
    run.start({"-fg"});
    ASSERT_TRUE(run.inLoop()) << run.err();

    // The importers stay connected while the burst lasts, so that each new one replaces
    // the one before it; then they all close. Each burst's last input comes after the time
    // noted before it is sent.
    std::vector<uniqueFd> importers;
    ASSERT_TRUE(waitFor(
        [&] {
            uniqueFd first = tcpConnect(importerPort);
            if (first.valid()) importers.push_back(std::move(first));
            return !importers.empty();
        },
        startDeadlineMs));
    while (importers.size() < connections - 1) importers.push_back(tcpConnect(importerPort));
    const steady::time_point lastConnection = steady::now();
    importers.push_back(tcpConnect(importerPort));
    const std::vector<uint8_t> garbage(64, 'Z');
    for (const uniqueFd& importer : importers) {
        ASSERT_TRUE(importer.valid());
        ASSERT_EQ(send(importer.get(), garbage.data(), garbage.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(garbage.size()));
    }
    uniqueFd rtp = udpPeer();
    const sockaddr_in receiver = loopbackAddress(rtpPort);
    const std::vector<uint8_t> shortDatagram(shortDatagramBytes, 0x80);
    steady::time_point lastDatagram{};
    for (int i = 0; i < datagrams; ++i) {
        lastDatagram = steady::now();
        ASSERT_EQ(sendto(rtp.get(), shortDatagram.data(), shortDatagram.size(), 0,
                         reinterpret_cast<const sockaddr*>(&receiver), sizeof receiver),
                  static_cast<ssize_t>(shortDatagram.size()));
    }

    importers.clear();

    episode episodes[] = {{"importer connections: ", std::to_string(connections), lastConnection},
                          {"importer input refused: ", "", lastConnection},
                          {"RTP datagrams refused: ", std::to_string(datagrams), lastDatagram}};
    waitFor(
        [&] {
            const std::vector<std::string> entries = errorLogEntries(run.err());
            bool all = true;
            for (episode& e : episodes) {
                if (e.endedAfter < 0 && entriesStartingWith(entries, e.what).size() >= 2)
                    e.endedAfter = secondsSince(e.lastInput);
                all = all && e.endedAfter >= 0;
            }
            return all;
        },
        episodeEndDeadlineMs);

    const std::vector<std::string> entries = errorLogEntries(run.err());
    for (const episode& e : episodes) {
        SCOPED_TRACE(e.what);
        const std::vector<std::string> lines = entriesStartingWith(entries, e.what);
        ASSERT_EQ(lines.size(), 2u) << run.err();
        const std::string ending = std::string(e.what) + "quiet again after " + e.count;
        EXPECT_EQ(lines[1].rfind(ending, 0), 0u) << lines[1];
        EXPECT_GE(e.endedAfter, quietSeconds) << "an episode ends once it has been quiet for its whole spell";
    }
    EXPECT_EQ(errorReports(entries), "") << "an importer's close is no error";
}

}  // namespace
