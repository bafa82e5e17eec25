// Whom the running unit's PSD port serves, read where an operator reads it (the console's
// status) and where a sender does (the answers it gets): a sender beyond the unit's
// networks, a host in a namespace of its own, is refused whoever sends the rest of its
// packet; each RCC answer goes to the sender of its request, whatever the core leaves
// unanswered before it; senders of requests the core never answers, with one socket, two
// hosts or a new port per datagram, keep no one else's requests out; and a host that sends
// heads from a new port each keeps no other host's split packets out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "foreignNetwork.h"
#include "linkPackets.h"
#include "links/partialPacketTable.h"
#include "loopback.h"
#include "outputText.h"
#include "runningUnit.h"
#include "sandbox.h"
#include "services/clock.h"

namespace {

// How long an answer may take to come: a safety net beyond a correct unit's on a starved
// machine; an answer that comes is counted however late.
constexpr int answerDeadlineMs = 60000;
constexpr uint32_t neverAnsweredId = 0x0102fff0;  // a core command id no handler knows

// The answers that have come to the socket.
std::vector<receivedLinkPacket> answersAt(const uniqueFd& to) {
    std::vector<receivedLinkPacket> answers;
    uint8_t buffer[65536];
    for (ssize_t n; (n = recv(to.get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
        linkPacketReader().feed(buffer, static_cast<size_t>(n), &answers);
    }
    return answers;
}

// A UDP socket bound to a loopback address of its own (127.0.0.x: another host), on a
// port of the system's choice.
uniqueFd udpPeerOn(const char* address) {
    uniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    if (!fd.valid() || bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return uniqueFd();
    return fd;
}

sockaddr_in psdPortAt(const char* address) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(psdPortNumber);
    inet_pton(AF_INET, address, &to.sin_addr);
    return to;
}

// The bypass: a stranger sends a PSD frame but its last two bytes (its CRC), a local
// sender the two bytes. Then thirty datagrams too short for their packet, a whole frame
// and, last, a frame with a bad CRC whose count tells that all before it was read.
TEST(psdPortSenders, aStrangersFrameIsRefusedWhoeverSendsItsLastBytes) {
    QM_REQUIRE_SANDBOX();
    runningUnit& u = unit();
    foreignNetwork far;
    ASSERT_TRUE(far.ready());
    const uniqueFd stranger = far.udpSenderFrom(foreignNetwork::strangerAddress);
    const uniqueFd local = udpPeer();
    ASSERT_TRUE(stranger.valid() && local.valid());
    // The counters as they stand: the checks before this one may have added to them.
    const std::string before = u.console->ask("status");
    std::string consoleText = before;

    std::vector<uint8_t> payload(40);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i + 1);
    const std::vector<uint8_t> frame = wirePacket({3, 3, 0, 0x7777}, payload);
    const auto beforeCrc = frame.end() - hdpCrcSize;
    const sockaddr_in unitPort = psdPortAt(foreignNetwork::unitAddress);
    const sockaddr_in loopbackPort = psdPortAt("127.0.0.1");
    ASSERT_TRUE(sendDatagram(stranger, unitPort, std::vector<uint8_t>(frame.begin(), beforeCrc)));
    // The console's status once the counter has grown, or at the deadline.
    const auto statusOnceGrown = [&](const char* counter) {
        std::string status;
        waitFor(
            [&] {
                status = u.console->ask("status");
                consoleText += status;
                return counterGrowth(before, status, counter) >= 1;
            },
            unitDeadlineMs);
        return status;
    };
    // The stranger's datagram comes over another interface than the local ones, which a
    // loaded machine may deliver first: the local bytes go once the unit has refused it.
    std::string status = statusOnceGrown("PSD Senders Refused");
    ASSERT_EQ(counterGrowth(before, status, "PSD Senders Refused"), 1) << status;
    ASSERT_TRUE(sendDatagram(local, loopbackPort, std::vector<uint8_t>(beforeCrc, frame.end())));
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(sendDatagram(local, loopbackPort, std::vector<uint8_t>(frame.begin(), frame.end() - 5)));
    ASSERT_TRUE(sendDatagram(local, loopbackPort, frame));
    ASSERT_TRUE(sendDatagram(local, loopbackPort, wirePacket({3, 3, 0, 0x7777}, payload, true)));

    status = statusOnceGrown("PSD Packets CRC Errors");
    EXPECT_EQ(counterGrowth(before, status, "PSD Packets CRC Errors"), 1) << status;
    EXPECT_EQ(counterGrowth(before, status, "PSD Packets Received"), 1) << "only the local whole frame\n" << status;
    EXPECT_EQ(counterGrowth(before, status, "PSD Senders Refused"), 1) << status;
    // One line for the refusal and one for the thirty short datagrams, on the console or in
    // the error log.
    const std::string everything = consoleText + u.run.out() + u.run.err();
    EXPECT_EQ(occurrences(everything, "10.77.0.2 is not allowed"), 1u) << everything;
    EXPECT_EQ(occurrences(everything, "ends inside a packet"), 1u) << everything;
}

// The pairing: a request the core never answers comes first, so its sender is the one
// an oldest-first pairing would give the next answer; then one sender leaves thirty
// requests of one id unread and another asks for something else. Each gets the answers of
// its own requests and no one else's. The unit test of the port pairs answers that the
// core gives out of order; this shows the running core's answers take the same way.
TEST(psdPortSenders, eachAnswerGoesToTheSenderOfItsRequest) {
    QM_REQUIRE_SANDBOX();
    const uniqueFd unanswered = udpPeer();
    const uniqueFd impatient = udpPeer();
    const uniqueFd asker = udpPeer();
    const sockaddr_in port = loopbackAddress(psdPortNumber);
    ASSERT_TRUE(sendDatagram(unanswered, port, rccRequest(neverAnsweredId)));
    for (int i = 0; i < 30; ++i) sendDatagram(impatient, port, rccRequest(smxStatusId));
    ASSERT_TRUE(sendDatagram(asker, port, rccRequest(sisGetStationInfoId)));
    ASSERT_TRUE(waitReadable(asker.get(), answerDeadlineMs)) << "no answer";
    ASSERT_TRUE(waitReadable(impatient.get(), answerDeadlineMs)) << "no answer";
    const struct {
        const char* who;
        const uniqueFd& fd;
        uint32_t asked;
    } senders[] = {{"asker", asker, sisGetStationInfoId}, {"impatient", impatient, smxStatusId}};
    for (const auto& sender : senders) {
        SCOPED_TRACE(sender.who);
        const std::vector<receivedLinkPacket> answers = answersAt(sender.fd);
        EXPECT_FALSE(answers.empty());
        for (const receivedLinkPacket& a : answers) {
            EXPECT_EQ(a.fields.clMsg, sender.asked) << std::hex << a.fields.clMsg;
            EXPECT_EQ(a.fields.dst, rccSource);
        }
    }
    EXPECT_TRUE(answersAt(unanswered).empty());
}

// Senders of requests of ids the core never answers (0x0102fff0 to 0x0102fff7, as RCC and
// as EAS) beside two askers of the station's information every 0.25 s for 10 s, one by
// RCC and one by EAS, on a host of their own: each asker gets at least three quarters of
// its answers. The senders are one socket sending the eight ids every 1.98 s, as if to
// hold every place of their kind; two hosts sending four each every 50 ms; and one host
// sending the eight every 50 ms, each from a new source port. Were requests never
// answered to take the places that answers need, the two hosts would hold all eight
// between them, and so would the one host were its share counted per port: the askers
// would get a few answers of forty.
TEST(psdPortSenders, sendersOfUnansweredRequestsKeepNoOtherSenderOut) {
    QM_REQUIRE_SANDBOX();
    constexpr int asks = 40;
    constexpr int64_t askPeriodUs = 250000;
    const sockaddr_in port = loopbackAddress(psdPortNumber);
    struct flood {
        const char* name;
        std::vector<const char*> hosts;  // the eight ids shared out among them
        bool newPortEach;
        int64_t periodUs;
    };
    const flood floods[] = {
        {"one socket, eight ids every 1.98 s", {"127.0.0.2"}, false, 1980000},
        {"two hosts, four ids each every 50 ms", {"127.0.0.2", "127.0.0.3"}, false, 50000},
        {"one host, eight ids every 50 ms, each from a new port", {"127.0.0.4"}, true, 50000},
    };
    struct asker {
        const char* kind;
        uint8_t source;
        uniqueFd fd;
        int answers;
    } askers[] = {{"RCC", rccSource, udpPeer(), 0}, {"EAS", easSource, udpPeer(), 0}};
    const auto allAnswered = [&] { return askers[0].answers >= asks && askers[1].answers >= asks; };
    // Counts the askers' answers as they come, until the time or until every ask is answered.
    const auto answersUntil = [&](int64_t untilUs) {
        for (int64_t now = monotonicUs(); now < untilUs && !allAnswered(); now = monotonicUs()) {
            pollfd waits[] = {{askers[0].fd.get(), POLLIN, 0}, {askers[1].fd.get(), POLLIN, 0}};
            if (poll(waits, 2, static_cast<int>((untilUs - now + 999) / 1000)) <= 0) continue;
            for (asker& a : askers) {
                for (const receivedLinkPacket& answer : answersAt(a.fd)) {
                    if (answer.fields.clMsg == sisGetStationInfoId && answer.fields.dst == a.source) ++a.answers;
                }
            }
        }
    };
    for (const flood& f : floods) {
        SCOPED_TRACE(f.name);
        std::vector<uniqueFd> sockets;
        for (const char* host : f.hosts) {
            sockets.push_back(udpPeerOn(host));
            ASSERT_TRUE(sockets.back().valid()) << host;
        }
        const auto sendFlood = [&] {
            for (const asker& a : askers) {
                for (uint32_t i = 0; i < 8; ++i) {
                    const size_t host = i * f.hosts.size() / 8;
                    const std::vector<uint8_t> request = coreRequest(a.source, neverAnsweredId + i);
                    const uniqueFd newPort = f.newPortEach ? udpPeerOn(f.hosts[host]) : uniqueFd();
                    sendDatagram(f.newPortEach ? newPort : sockets[host], port, request);
                }
            }
        };
        for (asker& a : askers) a.answers = 0;
        const int64_t startUs = monotonicUs();
        int64_t nextFloodUs = startUs;
        for (int ask = 0; ask < asks; ++ask) {
            const int64_t dueUs = startUs + ask * askPeriodUs;
            for (; nextFloodUs <= dueUs; nextFloodUs += f.periodUs) {
                answersUntil(nextFloodUs);
                sendFlood();
            }
            answersUntil(dueUs);
            for (const asker& a : askers) sendDatagram(a.fd, port, coreRequest(a.source, sisGetStationInfoId));
        }
        answersUntil(monotonicUs() + int64_t{answerDeadlineMs} * 1000);  // the last answers
        for (const asker& a : askers) {
            std::printf("%s: %d answers of %d beside %s\n", a.kind, a.answers, asks, f.name);
            EXPECT_GE(a.answers, asks * 3 / 4) << a.kind;
        }
        for (const uniqueFd& socket : sockets) EXPECT_TRUE(answersAt(socket).empty());
    }
}

// One host sends 26-byte PSD frame heads, each from a new source port, about 300 a second,
// beside another host that sends 20 requests split before their payload, the rest 50 ms
// after the head, each when the last is answered: at least three quarters of those whose
// rest went within half the time a partial packet is kept are answered (a rest this test
// was kept from sending that soon is not counted). Were the places for partial packets not
// shared per host, the first host's heads would push each of the other's out before its
// rest came.
TEST(psdPortSenders, aHostChangingPortsKeepsNoOtherHostsSplitPacketsOut) {
    QM_REQUIRE_SANDBOX();
    constexpr int requests = 20;
    constexpr int64_t headPeriodUs = 3333;
    const sockaddr_in port = loopbackAddress(psdPortNumber);
    std::vector<uint8_t> frameHead = wirePacket({3, 3, 0, 0x7777}, std::vector<uint8_t>(40, 0x55));
    frameHead.resize(hdpAflSize + hdpTalSize + hdpClSize);
    const uniqueFd splitter = udpPeerOn("127.0.0.2");
    ASSERT_TRUE(splitter.valid());
    std::atomic<bool> stop{false};
    std::thread heads([&] {
        while (!stop.load()) {
            sendDatagram(udpPeerOn("127.0.0.3"), port, frameHead);
            // The pace of the heads, not a wait for anything.
            std::this_thread::sleep_for(std::chrono::microseconds(headPeriodUs));
        }
    });
    const std::vector<uint8_t> request = rccRequest(sisGetStationInfoId);
    const auto atPayload = request.end() - hdpCrcSize - 16;
    int answered = 0, sentInTime = 0;
    for (int i = 0; i < requests; ++i) {
        const int64_t headUs = monotonicUs();
        sendDatagram(splitter, port, std::vector<uint8_t>(request.begin(), atPayload));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the scenario's pace, not a wait
        sendDatagram(splitter, port, std::vector<uint8_t>(atPayload, request.end()));
        if (monotonicUs() - headUs > psdPartialPacketUs / 2) continue;
        ++sentInTime;
        if (!waitReadable(splitter.get(), answerDeadlineMs)) continue;
        for (const receivedLinkPacket& answer : answersAt(splitter)) {
            if (answer.fields.clMsg == sisGetStationInfoId) ++answered;
        }
    }
    stop = true;
    heads.join();
    std::printf("%d of %d split requests sent in time answered (%d sent) beside a host sending heads from a new port "
                "each\n",
                answered, sentInTime, requests);
    EXPECT_GE(answered, sentInTime * 3 / 4);
}

}  // namespace
