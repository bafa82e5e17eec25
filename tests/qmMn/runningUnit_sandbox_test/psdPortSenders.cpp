// Whom the running unit's PSD port serves, read where an operator reads it (the console's
// status) and where a sender does (the answers it gets): a sender beyond the unit's
// networks, a host in a namespace of its own, is refused whoever sends the rest of its
// packet; each RCC answer goes to the sender of its request.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foreignNetwork.h"
#include "linkPackets.h"
#include "loopback.h"
#include "runningUnit.h"
#include "sandbox.h"

namespace {

constexpr int answerDeadlineMs = 10000;

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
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

// One sender leaves thirty requests unread; another's request of another message id gets
// its own answer, not one of theirs.
TEST(psdPortSenders, eachAnswerGoesToTheSenderOfItsRequest) {
    QM_REQUIRE_SANDBOX();
    const uniqueFd impatient = udpPeer();
    const uniqueFd asker = udpPeer();
    const sockaddr_in port = loopbackAddress(psdPortNumber);
    for (int i = 0; i < 30; ++i) sendDatagram(impatient, port, rccRequest(smxStatusId));
    sendDatagram(asker, port, rccRequest(sisGetStationInfoId));
    ASSERT_TRUE(waitReadable(asker.get(), answerDeadlineMs)) << "no answer";
    std::vector<receivedLinkPacket> answers;
    uint8_t buffer[65536];
    for (ssize_t n; (n = recv(asker.get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
        linkPacketReader().feed(buffer, static_cast<size_t>(n), &answers);
    }
    ASSERT_FALSE(answers.empty());
    for (const receivedLinkPacket& a : answers) {
        EXPECT_EQ(a.fields.clMsg, sisGetStationInfoId) << std::hex << a.fields.clMsg;
        EXPECT_EQ(a.fields.dst, rccSource);
    }
}

}  // namespace
