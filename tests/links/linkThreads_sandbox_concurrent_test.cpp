// The importer link and the PSD port on their own threads, on the real clock, while the
// main thread refreshes the manager from the configuration: an importer registers and
// exchanges admin messages, host-control questions and RCC requests, each answered, come
// in meanwhile.
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "configuredExporter.h"
#include "linkCore.h"
#include "linkPackets.h"
#include "loopback.h"
#include "links/dataLinkManager.h"
#include "sandbox.h"

namespace {

using steady = std::chrono::steady_clock;

// The threads' answers, however loaded the machine (the thread sanitizer's build too).
constexpr auto patience = std::chrono::seconds(20);

// The next whole packet from the exporter, or false after the patience.
bool nextPacket(int fd, linkPacketReader& reader, std::vector<receivedLinkPacket>& got, receivedLinkPacket* out) {
    // One deadline covers the whole call, so a stream that trickles in parts of a packet can't
    // stretch the wait. Packets left in got by an earlier read are handed out before the socket is
    // touched.
    const auto deadline = steady::now() + patience;
    uint8_t buffer[8192];
    while (got.empty()) {
        // Waiting in slices of 100 ms lets the loop look at the deadline again after each slice
        // with no data.
        if (steady::now() > deadline || !waitReadable(fd, 100)) {
            if (steady::now() > deadline) return false;
            continue;
        }
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // Zero means the exporter closed the connection and a negative value an error; either way
        // no packet can follow, so the wait ends at once.
        if (n <= 0) return false;
        reader.feed(buffer, static_cast<size_t>(n), &got);
    }
    *out = got.front();
    // One read may bring several packets. The first is handed out and the others stay in got, in
    // order, for the next calls, which is why the caller keeps reader and got across calls.
    got.erase(got.begin());
    return true;
}

TEST(linkThreads, importerAndPsdPortServeWhileTheMainThreadRefreshes) {
    QM_REQUIRE_SANDBOX();
    configuredExporter exporter;
    ASSERT_TRUE(exporter.ready);
    linkCore core;
    core.answerAdmin = true;
    core.answerRcc = true;
    dataLinkManager dlm;
    core.dlm = &dlm;
    ASSERT_EQ(dlm.initDataLinkManager({&exporter.cfg}, nullptr, &core, &exporter.faults, &exporter.level), 0);
    std::atomic<bool> done{false};
    std::thread mainLoop([&] {
        while (!done.load()) {
            dlm.updateDlmConfig();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    uniqueFd importer;
    // Despite its name this is a deadline, 20 s from now, shared by the connect loop and by the
    // wait for the PSD port.
    const auto started = steady::now() + patience;
    while (!importer.valid() && steady::now() < started) {
        importer = tcpConnect(dlmImporterPort);
        if (!importer.valid()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(importer.valid());
    const int on = 1;
    // Without TCP_NODELAY the small packets of the loop below could be held back until earlier
    // ones are acknowledged.
    setsockopt(importer.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A datagram sent before the PSD thread has opened the port would be lost.
    while (dlm.psdSocketDescriptor() == -1 && steady::now() < started) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(dlm.psdSocketDescriptor(), -1);
    uniqueFd rccSender = udpPeer();
    const sockaddr_in psdPort = loopbackAddress(static_cast<uint16_t>(dlmDefaultPsdPort));
    // The same id serves all fifty requests. The port refuses a second request of an id that still
    // awaits its answer, so reaching 50 also depends on each being answered before the next comes
    // in.
    const std::vector<uint8_t> rcc = wirePacket({8, 5, 0, 0x03020001}, {1, 2, 3, 4});

    linkPacketReader reader;
    std::vector<receivedLinkPacket> got;
    receivedLinkPacket reply;
    const std::vector<uint8_t> registration = wirePacket({0, 0, 0, 0x10000000}, {'t'});
    ASSERT_EQ(send(importer.get(), registration.data(), registration.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(registration.size()));
    // The reply to the registration is taken here; left in the stream, it would shift every reply
    // checked in the loop by one.
    ASSERT_TRUE(nextPacket(importer.get(), reader, got, &reply));
    for (uint16_t i = 0; i < 50; ++i) {
        std::vector<uint8_t> both = wirePacket({6, 5, i, 0x01020001}, {9, 9});
        const std::vector<uint8_t> status = wirePacket({9, 4, i, 0}, {});
        // Two packets go out in one send, so the exporter has to find the boundary itself. Their
        // replies are expected in the same order: first the one to address 6 whose text carries i,
        // then the 20-byte one from address 4.
        both.insert(both.end(), status.begin(), status.end());
        ASSERT_EQ(send(importer.get(), both.data(), both.size(), MSG_NOSIGNAL), static_cast<ssize_t>(both.size()));
        sendto(rccSender.get(), rcc.data(), rcc.size(), 0, reinterpret_cast<const sockaddr*>(&psdPort), sizeof psdPort);
        ASSERT_TRUE(nextPacket(importer.get(), reader, got, &reply)) << i;
        EXPECT_EQ(reply.fields.dst, 6);
        const std::string answer = "answer to " + std::to_string(i);
        EXPECT_EQ(reply.payload, std::vector<uint8_t>(answer.begin(), answer.end()));
        ASSERT_TRUE(nextPacket(importer.get(), reader, got, &reply)) << i;
        EXPECT_EQ(reply.fields.src, 4);
        EXPECT_EQ(reply.payload.size(), 20u);
    }
    const auto deadline = steady::now() + patience;
    size_t rccs = 0;
    while (steady::now() < deadline) {
        // The count starts afresh on each pass because inputs() gives the whole list again; adding
        // up across passes would count a request twice.
        rccs = 0;
        for (const linkCore::input& in : core.inputs()) rccs += in.route == EEXPX_TO_RCC ? 1 : 0;
        if (rccs == 50) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(rccs, 50u);
    size_t answers = 0;
    const int patienceMs = static_cast<int>(std::chrono::milliseconds(patience).count());
    // The answers were left unread in the socket during the loop. Each recv takes one datagram,
    // and the patience applies to each answer, not to all fifty together.
    for (; answers < 50 && waitReadable(rccSender.get(), patienceMs); ++answers) {
        uint8_t buffer[2048];
        ASSERT_GT(recv(rccSender.get(), buffer, sizeof buffer, 0), 0);
    }
    EXPECT_EQ(answers, 50u) << "each request answered to its sender";
    done = true;
    // The refreshing thread uses dlm by reference, so it has ended before the manager is shut
    // down.
    mainLoop.join();
    EXPECT_EQ(dlm.terminateDataLinkManager(), 0);
}

}  // namespace
