// Whom the running unit's PSD port serves, read where an operator reads it (the console's
// status) and where a sender does (the answers it gets): a sender beyond the unit's
// networks, a host in a namespace of its own, is refused whoever sends the rest of its
// packet; each RCC answer goes to the sender of its request, whatever the core leaves
// unanswered before it; a sender that would hold every place of a kind keeps no one else's
// requests out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <poll.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "foreignNetwork.h"
#include "linkPackets.h"
#include "loopback.h"
#include "runningUnit.h"
#include "sandbox.h"
#include "services/clock.h"

namespace {

constexpr int answerDeadlineMs = 10000;
constexpr uint32_t neverAnsweredId = 0x0102fff0;  // a core command id no handler knows

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The answers that have come to the socket.
std::vector<receivedLinkPacket> answersAt(const uniqueFd& to) {
    std::vector<receivedLinkPacket> answers;
    uint8_t buffer[65536];
    for (ssize_t n; (n = recv(to.get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
        linkPacketReader().feed(buffer, static_cast<size_t>(n), &answers);
    }
    return answers;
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
    ASSERT_TRUE(sendDatagram(local, loopbackPort, std::vector<uint8_t>(beforeCrc, frame.end())));
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(sendDatagram(local, loopbackPort, std::vector<uint8_t>(frame.begin(), frame.end() - 5)));
    ASSERT_TRUE(sendDatagram(local, loopbackPort, frame));
    ASSERT_TRUE(sendDatagram(local, loopbackPort, wirePacket({3, 3, 0, 0x7777}, payload, true)));

    std::string status;
    waitFor(
        [&] {
            status = u.console->ask("status");
            consoleText += status;
            return counterGrowth(before, status, "PSD Packets CRC Errors") >= 1;
        },
        startDeadlineMs);
    EXPECT_EQ(counterGrowth(before, status, "PSD Packets CRC Errors"), 1) << status;
    EXPECT_EQ(counterGrowth(before, status, "PSD Packets Received"), 1) << "only the local whole frame\n" << status;
    EXPECT_EQ(counterGrowth(before, status, "PSD Senders Refused"), 1) << status;
    // One line for the refusal and one for the thirty short datagrams, on the console or in
    // the error log.
    const std::string everything = consoleText + u.run.out() + u.run.err();
    EXPECT_EQ(occurrences(everything, "10.77.0.2 is not allowed"), 1) << everything;
    EXPECT_EQ(occurrences(everything, "ends inside a packet"), 1) << everything;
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

// A sender that sends eight requests of ids the core never answers every 1.98 s, as if to
// hold every place of their kind, beside two askers of the station's information every
// 0.25 s for 15 s, one by RCC and one by EAS: each asker gets at least three quarters of
// its answers.
TEST(psdPortSenders, aSenderHoldingRequestsKeepsNoOtherSenderOut) {
    QM_REQUIRE_SANDBOX();
    constexpr int asks = 60;
    constexpr int64_t askPeriodUs = 250000, burstPeriodUs = 1980000;
    const sockaddr_in port = loopbackAddress(psdPortNumber);
    const uniqueFd holder = udpPeer();
    struct asker {
        const char* kind;
        uint8_t source;
        uniqueFd fd;
        int answers;
    } askers[] = {{"RCC", rccSource, udpPeer(), 0}, {"EAS", easSource, udpPeer(), 0}};
    // Counts the askers' answers as they come, until the time.
    const auto answersUntil = [&](int64_t untilUs) {
        for (int64_t now = monotonicUs(); now < untilUs; now = monotonicUs()) {
            pollfd waits[] = {{askers[0].fd.get(), POLLIN, 0}, {askers[1].fd.get(), POLLIN, 0}};
            if (poll(waits, 2, static_cast<int>((untilUs - now + 999) / 1000)) <= 0) continue;
            for (asker& a : askers) {
                for (const receivedLinkPacket& answer : answersAt(a.fd)) {
                    if (answer.fields.clMsg == sisGetStationInfoId && answer.fields.dst == a.source) ++a.answers;
                }
            }
        }
    };
    const int64_t startUs = monotonicUs();
    int64_t nextBurstUs = startUs;
    for (int ask = 0; ask < asks; ++ask) {
        const int64_t dueUs = startUs + ask * askPeriodUs;
        answersUntil(dueUs);
        if (dueUs >= nextBurstUs) {
            for (const asker& a : askers) {
                for (uint32_t id = neverAnsweredId; id < neverAnsweredId + 8; ++id) {
                    sendDatagram(holder, port, coreRequest(a.source, id));
                }
            }
            nextBurstUs += burstPeriodUs;
        }
        for (const asker& a : askers) sendDatagram(a.fd, port, coreRequest(a.source, sisGetStationInfoId));
    }
    answersUntil(startUs + (asks + 4) * askPeriodUs);  // the last answers
    for (const asker& a : askers) {
        std::printf("%s: %d answers of %d beside a sender holding its requests\n", a.kind, a.answers, asks);
        EXPECT_GE(a.answers, asks * 3 / 4) << a.kind;
    }
    EXPECT_TRUE(answersAt(holder).empty());
}

}  // namespace
