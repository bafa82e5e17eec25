// The running exporter's PSD port against a sender beyond the unit's networks, read where
// an operator reads it: the console's status. The exporter is the built qmMn.x, started as
// the run command starts it; the stranger is a host in a namespace of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "exporterConsoleLine.h"
#include "exporterPeers.h"
#include "exporterRig.h"
#include "foreignNetwork.h"
#include "linkPackets.h"
#include "loopback.h"
#include "osAbstraction/uniqueFd.h"
#include "sandbox.h"

namespace {

constexpr uint16_t psdPortNumber = 11000;  // the configuration's default

// A counter of the console's status text, by its label; -1 when it is not shown.
int counter(const std::string& status, const std::string& label) {
    const size_t at = status.rfind(label + ":");
    return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + label.size() + 1);
}

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

void sendBytes(const uniqueFd& from, const char* toAddress, const std::vector<uint8_t>& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(psdPortNumber);
    inet_pton(AF_INET, toAddress, &to.sin_addr);
    ASSERT_EQ(sendto(from.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(bytes.size()));
}

// The bypass: a stranger sends a PSD frame but its last two bytes (its CRC), a local
// sender the two bytes. Then thirty datagrams too short for their packet, a whole frame
// and, last, a frame with a bad CRC whose count tells that all before it was read.
TEST(psdSendersProcess, aStrangersFrameIsRefusedWhoeverSendsItsLastBytes) {
    QM_REQUIRE_SANDBOX();
    foreignNetwork far;
    ASSERT_TRUE(far.ready());
    const uniqueFd stranger = far.udpSenderFrom(foreignNetwork::strangerAddress);
    const uniqueFd local = udpPeer();
    ASSERT_TRUE(stranger.valid() && local.valid());
    quietExciter exciter;
    exporterRun run("", QM_EXPORTER_PROGRAM);
    run.start({"-fg", "-i"});
    ASSERT_TRUE(run.inLoop()) << run.err();
    ASSERT_TRUE(waitFor([] { return udpPortTaken(psdPortNumber); }, startDeadlineMs));
    consoleLine console;
    ASSERT_TRUE(console.open_());
    std::string consoleText = console.ask("stdout");

    std::vector<uint8_t> payload(40);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i + 1);
    const std::vector<uint8_t> frame = wirePacket({3, 3, 0, 0x7777}, payload);
    const auto beforeCrc = frame.end() - hdpCrcSize;
    sendBytes(stranger, foreignNetwork::unitAddress, std::vector<uint8_t>(frame.begin(), beforeCrc));
    sendBytes(local, "127.0.0.1", std::vector<uint8_t>(beforeCrc, frame.end()));
    for (int i = 0; i < 30; ++i) sendBytes(local, "127.0.0.1", std::vector<uint8_t>(frame.begin(), frame.end() - 5));
    sendBytes(local, "127.0.0.1", frame);
    sendBytes(local, "127.0.0.1", wirePacket({3, 3, 0, 0x7777}, payload, true));

    std::string status;
    waitFor(
        [&] {
            status = console.ask("status");
            consoleText += status;
            return counter(status, "PSD Packets CRC Errors") >= 1;
        },
        startDeadlineMs);
    EXPECT_EQ(counter(status, "PSD Packets CRC Errors"), 1) << status;
    EXPECT_EQ(counter(status, "PSD Packets Received"), 1) << "only the local whole frame\n" << status;
    EXPECT_EQ(counter(status, "PSD Senders Refused"), 1) << status;
    // One line for the refusal and one for the thirty short datagrams, on the console or in
    // the error log.
    const std::string everything = consoleText + run.out() + run.err();
    EXPECT_EQ(occurrences(everything, "10.77.0.2 is not allowed"), 1) << everything;
    EXPECT_EQ(occurrences(everything, "ends inside a packet"), 1) << everything;
}

}  // namespace
