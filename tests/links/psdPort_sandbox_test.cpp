// The PSD, RCC and EAS port against real senders on loopback UDP: what reaches the core,
// the PSD queue and its interval in simulated time, each answer to the sender of its
// request and the requests that could not be paired with theirs, a sender's share of the
// requests in hand, bodies too large or too short, allowed senders, frames split across
// datagrams of one sender and of several and a sender's next frame after a head, the
// error log's lines per episode, a port change and a port that cannot be opened.
#include "links/psdPort.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "osAbstraction/byteOrder.h"
#include "configuredExporter.h"
#include "fakeClock.h"
#include "foreignNetwork.h"
#include "linkCore.h"
#include "linkPackets.h"
#include "loopback.h"
#include "outputText.h"
#include "links/dataLinkManager.h"
#include "sandbox.h"

namespace {

constexpr uint8_t rcc = 8;
constexpr uint8_t eas = 9;
constexpr uint8_t psd = 3;

std::vector<uint8_t> counting(size_t n, uint8_t first = 1) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A UDP sender on a loopback address of its own (127.0.0.x).
uniqueFd senderOn(const char* address, uint16_t port = 0) {
    uniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    if (!fd.valid() || bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return uniqueFd();
    return fd;
}

class psdPortTest : public testing::Test {
protected:
    void SetUp() override {
        QM_REQUIRE_SANDBOX();
        ASSERT_TRUE(exporter.ready);
        setProcessLog(&exporter.log);
        ASSERT_EQ(cfg.setIntValue(82, 1), 0);  // PSD interval 1 s
        core.dlm = &dlm;
        dlm.initDataLinkManager({&cfg}, nullptr, &core, &faults, &level, false);
        dlm.updateDlmConfig();
        ASSERT_EQ(port().serviceUdpDlmConnections(), 0) << "the port opens on the first pass";
        ASSERT_NE(dlm.psdSocketDescriptor(), -1);
    }

    void TearDown() override { setProcessLog(nullptr); }

    psdPort& port() { return dlm.psdService(); }

    void sendTo(const uniqueFd& from, const std::vector<uint8_t>& bytes, uint16_t to = 11000) {
        const sockaddr_in a = loopbackAddress(to);
        ASSERT_EQ(sendto(from.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a),
                  static_cast<ssize_t>(bytes.size()));
    }

    // Enough passes for every datagram sent to be taken in, without time passing.
    void settle(int passes = 200) {
        for (int i = 0; i < passes; ++i) port().serviceUdpDlmConnections();
    }

    std::vector<receivedLinkPacket> answersAt(const uniqueFd& fd) {
        std::vector<receivedLinkPacket> got;
        uint8_t buffer[65536];
        for (;;) {
            const ssize_t n = recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) return got;
            linkPacketReader reader;
            reader.feed(buffer, static_cast<size_t>(n), &got);
        }
    }

    std::string status() {
        char text[1024];
        return std::string(text, static_cast<size_t>(dlm.dlmStatusReport(text, sizeof text)));
    }

    // A counter of the status text, by its label ("PSD Senders Refused").
    int counter(const std::string& label) { return labelledNumber(status(), label); }

    // The port's episodes in the process's error log.
    std::vector<std::string> portLog() {
        std::vector<std::string> lines;
        for (const std::string& line : exporter.sink.reports()) {
            if (line.rfind("PSD port ", 0) == 0 || line.rfind("RCC/EAS ", 0) == 0) lines.push_back(line);
        }
        return lines;
    }

    fakeClock clock{1000000000};
    configuredExporter exporter;
    traceLevel& level = exporter.level;
    videvi_config& cfg = exporter.cfg;
    exporterFaults& faults = exporter.faults;
    linkCore core;
    dataLinkManager dlm;
    uniqueFd sender = senderOn("127.0.0.1");
};

TEST_F(psdPortTest, aBurstOfNineKeepsEightAndHandsThemOverOnePerInterval) {
    // The first goes over at once (no hand-over yet); the burst that follows within the
    // interval waits in the queue.
    sendTo(sender, wirePacket({psd, 3, 0, 0x7777}, counting(40, 0)));
    settle();
    ASSERT_EQ(core.inputs().size(), 1u);
    std::vector<int64_t> handOverSeconds{clock.nowUs() / 1000000};
    for (uint16_t i = 1; i <= 9; ++i) sendTo(sender, wirePacket({psd, 3, i, 0x7777}, counting(40, static_cast<uint8_t>(i))));
    settle();
    EXPECT_NE(status().find("PSD Packets Received:               10\n"), std::string::npos) << status();
    EXPECT_NE(status().find("PSD Packets Discarded:              1\n"), std::string::npos) << status();
    clock.advanceUs(1000001);
    dlm.updateDlmConfig();
    EXPECT_NE(faults.faultItemLevel(34), 0) << "PSD Data was discarded";

    size_t seen = 1;
    for (int step = 0; step < 40; ++step) {
        clock.advanceUs(500000);
        port().serviceUdpDlmConnections();
        const std::vector<linkCore::input> inputs = core.inputs();
        for (; seen < inputs.size(); ++seen) handOverSeconds.push_back(clock.nowUs() / 1000000);
    }
    ASSERT_EQ(core.inputs().size(), 9u);
    for (size_t k = 1; k < handOverSeconds.size(); ++k) {
        EXPECT_GT(handOverSeconds[k] - handOverSeconds[k - 1], 1) << "more than the 1-s interval apart, " << k;
    }
    for (size_t k = 0; k < 9; ++k) {
        EXPECT_EQ(core.inputs()[k].route, EEXPX_TO_EXCITER);
        EXPECT_EQ(core.inputs()[k].clMsg, EEXPX_MPS_MSG_ID3_PSD_ID);
        EXPECT_EQ(core.inputs()[k].body[4], 12 + k) << "in order of arrival";
    }
}

TEST_F(psdPortTest, psdMessagesCarryTheirLengthWordAndZeroPadding) {
    // An RCC first fills the reused body area with non-zero bytes.
    sendTo(sender, wirePacket({rcc, 5, 0, 0x0A0B0C0D}, std::vector<uint8_t>(1028, 0xFF)));
    settle();
    struct layoutCase {
        uint32_t clLen;
        uint32_t lengthWord, messageClLen, firstWord;
    };
    const layoutCase cases[] = {{112, 116, 104, 100}, {113, 120, 108, 101}, {12, 16, 4, 0}};
    size_t expectedInputs = 1;
    for (const layoutCase& c : cases) {
        clock.advanceUs(2000000);
        sendTo(sender, wirePacket({psd, 3, 0, 0x7777}, counting(c.clLen)));
        settle();
        const std::vector<linkCore::input> inputs = core.inputs();
        ASSERT_EQ(inputs.size(), ++expectedInputs) << c.clLen;
        const linkCore::input& in = inputs.back();
        EXPECT_EQ(in.route, EEXPX_TO_EXCITER) << c.clLen;
        EXPECT_EQ(in.length, c.lengthWord) << c.clLen;
        EXPECT_EQ(in.clLen, c.messageClLen) << c.clLen;
        EXPECT_EQ(loadHost32(in.body.data()), c.firstWord) << c.clLen;
        const std::vector<uint8_t> payload = counting(c.clLen);
        const size_t carried = 4 + c.clLen - 12;
        EXPECT_TRUE(std::equal(payload.begin() + 12, payload.end(), in.body.begin() + 4)) << c.clLen;
        for (size_t i = carried; i < in.body.size(); ++i) EXPECT_EQ(in.body[i], 0) << c.clLen << " padding " << i;
    }
}

TEST_F(psdPortTest, bodiesTooLargeOrTooShortAreDroppedAndCounted) {
    struct sizeCase {
        uint8_t source;
        uint32_t payloadBytes;
        bool forwarded;
    };
    const sizeCase cases[] = {{rcc, 1028, true},  {rcc, 1029, false}, {eas, 1029, false}, {eas, 0, true},
                              {psd, 1036, true}, {psd, 1037, false}, {psd, 11, false},  {psd, 40000, false}};
    uint32_t dropped = 0;
    size_t forwarded = 0;
    for (const sizeCase& c : cases) {
        clock.advanceUs(2000000);
        sendTo(sender, wirePacket({c.source, 5, 0, 0x01020304}, counting(c.payloadBytes)));
        settle();
        if (c.forwarded) {
            ++forwarded;
        } else {
            ++dropped;
        }
        EXPECT_EQ(core.inputs().size(), forwarded) << static_cast<int>(c.source) << " " << c.payloadBytes;
        EXPECT_EQ(port().droppedDatagrams(), dropped) << c.payloadBytes;
    }
    clock.advanceUs(10000000);
    settle(5);
    // One episode in the error log: its first drop and its count, not each datagram.
    EXPECT_EQ(portLog(), (std::vector<std::string>{
                             "PSD port packets refused: RCC of 1029 bytes from 127.0.0.1 does not fit the core's message",
                             "PSD port packets refused: quiet again after 5 occurrences"}));
    EXPECT_NE(status().find("PSD Packets Discarded:              3\n"), std::string::npos) << status();
}

// The core's answer carries its request's message id: each answer goes to the sender of
// the request of that id, in whatever order the answers come.
TEST_F(psdPortTest, answersGoToTheSenderOfEachRequest) {
    uniqueFd first = senderOn("127.0.0.2", 4000);
    uniqueFd second = senderOn("127.0.0.3", 4000);
    ASSERT_TRUE(first.valid());
    ASSERT_TRUE(second.valid());
    sendTo(first, wirePacket({rcc, 5, 0, 0x03020001}, counting(8)));
    settle();
    sendTo(second, wirePacket({rcc, 5, 0, 0x03020008}, counting(8)));
    sendTo(sender, wirePacket({eas, 5, 0, 0x03020002}, counting(8)));
    settle();
    ASSERT_EQ(core.inputs().size(), 3u);
    EXPECT_EQ(core.inputs()[0].route, EEXPX_TO_RCC);
    EXPECT_EQ(core.inputs()[2].route, EEXPX_TO_EAS);
    EXPECT_EQ(core.inputs()[2].clSeq, 3);

    core.queueAnswer(0x03020008, "rcc two", &dataLinkManager::queueRccResponse);
    core.queueAnswer(0x03020001, "rcc one", &dataLinkManager::queueRccResponse);
    core.queueAnswer(0x03020002, "eas", &dataLinkManager::queueEasResponse);
    port().serviceUdpDlmConnections();
    std::vector<receivedLinkPacket> easAnswer = answersAt(sender);
    EXPECT_TRUE(answersAt(second).empty()) << "one answer per pass, EAS first";
    settle(5);
    std::vector<receivedLinkPacket> one = answersAt(first);
    std::vector<receivedLinkPacket> two = answersAt(second);
    ASSERT_EQ(easAnswer.size(), 1u);
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(easAnswer[0].fields.dst, eas);
    EXPECT_EQ(one[0].payload, std::vector<uint8_t>({'r', 'c', 'c', ' ', 'o', 'n', 'e'}));
    EXPECT_EQ(two[0].payload, std::vector<uint8_t>({'r', 'c', 'c', ' ', 't', 'w', 'o'}));
    for (const receivedLinkPacket& a : {easAnswer[0], one[0], two[0]}) {
        EXPECT_TRUE(a.crcGood);
        EXPECT_EQ(a.fields.src, 5);
        EXPECT_EQ(a.fields.aflSeq, 0);
        EXPECT_EQ(a.fields.clSeq, 0);
        EXPECT_EQ(a.ar, 0x90);
    }
    EXPECT_EQ(one[0].fields.dst, rcc);

    // An answer that no request awaits goes nowhere, certainly not to 0.0.0.0:0; it is
    // counted, and the error log has it once per episode.
    for (int i = 0; i < 3; ++i) core.queueAnswer(0x03020001, "nobody", &dataLinkManager::queueRccResponse);
    settle(5);
    EXPECT_EQ(counter("RCC/EAS Answers Dropped"), 3);
    clock.advanceUs(10000000);
    dlm.updateDlmConfig();
    EXPECT_EQ(portLog(), (std::vector<std::string>{"RCC/EAS answers dropped: RCC answer 0x03020001, no request awaits it",
                                                   "RCC/EAS answers dropped: quiet again after 3 occurrences"}));
    EXPECT_EQ(dlm.freePacketQueue()->count(true), static_cast<uint32_t>(dlmPoolPackets) - 1);
}

// One sender leaves thirty requests of one id unread, another sends a request of another id:
// a request goes to the core only when its answer can be told from the others', so the
// first sender's later requests are refused until its first is answered. A sender holds
// at most half the places that the answer queue's slots give each kind, and the others'
// requests take the rest. A request whose answer does not come is forgotten in time, and
// an answer that comes after that goes to no one.
TEST_F(psdPortTest, requestsWhoseAnswersCannotBePairedAreRefused) {
    uniqueFd impatient = senderOn("127.0.0.2");
    uniqueFd asker = senderOn("127.0.0.3");
    uniqueFd second = senderOn("127.0.0.4");
    ASSERT_TRUE(impatient.valid() && asker.valid() && second.valid());
    for (int i = 0; i < 30; ++i) sendTo(impatient, wirePacket({rcc, 5, 0, 0x02020001}, counting(16)));
    sendTo(asker, wirePacket({rcc, 5, 0, 0x03020001}, counting(16)));
    settle(31 * 20);
    ASSERT_EQ(core.inputs().size(), 2u);
    EXPECT_EQ(counter("RCC/EAS Requests Refused"), 29);
    // The core answers in its own order.
    core.queueAnswer(0x03020001, "for the asker", &dataLinkManager::queueRccResponse);
    core.queueAnswer(0x02020001, "for the impatient", &dataLinkManager::queueRccResponse);
    settle(5);
    const std::vector<receivedLinkPacket> asked = answersAt(asker);
    const std::vector<receivedLinkPacket> impatientGot = answersAt(impatient);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].fields.clMsg, 0x03020001u);
    ASSERT_EQ(impatientGot.size(), 1u);
    EXPECT_EQ(impatientGot[0].fields.clMsg, 0x02020001u);
    clock.advanceUs(10000000);
    settle(5);

    // Six requests of the impatient, four of another sender: the impatient's fifth and
    // sixth find its share taken, the asker's the table full; EAS has places of its own.
    for (uint32_t id = 0x03020002; id <= 0x03020007; ++id) sendTo(impatient, wirePacket({rcc, 5, 0, id}, counting(16)));
    for (uint32_t id = 0x03020008; id <= 0x0302000B; ++id) sendTo(second, wirePacket({rcc, 5, 0, id}, counting(16)));
    settle(10 * 20);
    sendTo(asker, wirePacket({rcc, 5, 0, 0x0302000C}, counting(16)));
    sendTo(impatient, wirePacket({eas, 5, 0, 0x03020002}, counting(16)));
    settle(2 * 20);
    ASSERT_EQ(core.inputs().size(), 11u) << "eight RCC requests and the EAS request";
    EXPECT_EQ(core.inputs()[5].clMsg, 0x03020005u);
    EXPECT_EQ(core.inputs()[6].clMsg, 0x03020008u);
    EXPECT_EQ(core.inputs()[10].route, EEXPX_TO_EAS);
    EXPECT_EQ(counter("RCC/EAS Requests Refused"), 32);

    clock.advanceUs(psdAnswerWaitUs + 1);
    sendTo(asker, wirePacket({rcc, 5, 0, 0x0302000C}, counting(16)));
    settle();
    EXPECT_EQ(core.inputs().size(), 12u) << "the unanswered requests are forgotten";
    core.queueAnswer(0x03020002, "late", &dataLinkManager::queueRccResponse);
    settle(5);
    EXPECT_TRUE(answersAt(impatient).empty());
    EXPECT_EQ(counter("RCC/EAS Answers Dropped"), 1);

    clock.advanceUs(10000000);
    settle(5);
    const std::string from = " from 127.0.0.2:" + std::to_string(boundPort(impatient.get()));
    EXPECT_EQ(portLog(),
              (std::vector<std::string>{
                  "RCC/EAS requests refused: RCC 0x02020001" + from + ", one of that id awaits its answer",
                  "RCC/EAS requests refused: quiet again after 29 occurrences",
                  "RCC/EAS requests refused: RCC 0x03020006" + from + ", its host's share of 4 is taken",
                  "RCC/EAS answers dropped: RCC answer 0x03020002, no request awaits it",
                  "RCC/EAS requests refused: quiet again after 3 occurrences"}));
}

// A sender that sends eight requests of ids the core never answers every 1.98 s, as if to
// hold every place of the kind, beside one that asks the station's information every
// 0.25 s for 15 s: each of the asker's 60 requests reaches the core and its answer the
// asker, for RCC and for EAS alike. Of each burst, the holder's share goes to the core
// and the rest is refused.
TEST_F(psdPortTest, aSenderHoldingRequestsKeepsNoOtherSenderOut) {
    for (const uint8_t kind : {rcc, eas}) {
        SCOPED_TRACE(kind == rcc ? "RCC" : "EAS");
        const uniqueFd holder = senderOn("127.0.0.2");
        const uniqueFd asker = senderOn("127.0.0.3");
        ASSERT_TRUE(holder.valid() && asker.valid());
        const auto queue = kind == rcc ? &dataLinkManager::queueRccResponse : &dataLinkManager::queueEasResponse;
        const int refused = counter("RCC/EAS Requests Refused");
        int64_t nextBurstUs = clock.nowUs();
        size_t answered = 0;
        for (int ask = 0; ask < 60; ++ask) {
            if (clock.nowUs() >= nextBurstUs) {
                for (uint32_t id = 0x0102fff0; id <= 0x0102fff7; ++id) {
                    sendTo(holder, wirePacket({kind, 5, 0, id}, counting(8)));
                }
                nextBurstUs += 1980000;
            }
            sendTo(asker, wirePacket({kind, 5, 0, 0x03020001}, counting(8)));
            settle();
            core.queueAnswer(0x03020001, "station", queue);
            settle(5);
            answered += answersAt(asker).size();
            clock.advanceUs(250000);
        }
        EXPECT_EQ(answered, 60u);
        EXPECT_TRUE(answersAt(holder).empty());
        EXPECT_EQ(counter("RCC/EAS Requests Refused") - refused, 8 * 4) << "half of each of eight bursts";
    }
    EXPECT_EQ(counter("RCC/EAS Answers Dropped"), 0);
}

TEST_F(psdPortTest, sendersOutsideAnAllowListAreDropped) {
    uniqueFd stranger = senderOn("127.0.0.9");
    port().setAllowedSenders(psdPort::senderKind::eas, {htonl(INADDR_LOOPBACK)});
    sendTo(stranger, wirePacket({eas, 5, 0, 0x03020002}, counting(8)));
    sendTo(stranger, wirePacket({rcc, 5, 0, 0x03020001}, counting(8)));
    settle();
    sendTo(sender, wirePacket({eas, 5, 0, 0x03020002}, counting(8)));
    settle();
    ASSERT_EQ(core.inputs().size(), 2u);
    EXPECT_EQ(core.inputs()[0].route, EEXPX_TO_RCC) << "other kinds stay open";
    EXPECT_EQ(core.inputs()[1].route, EEXPX_TO_EAS);
    EXPECT_EQ(port().droppedDatagrams(), 1u);
}

// A host on the unit's network and one beyond it, both reaching the unit over a veth pair.
TEST_F(psdPortTest, sendersBeyondTheUnitsNetworksAreRefusedAndCountedUnlessConfigured) {
    foreignNetwork far;
    ASSERT_TRUE(far.ready());
    const uniqueFd neighbour = far.udpSenderFrom(foreignNetwork::neighbourAddress);
    const uniqueFd stranger = far.udpSenderFrom(foreignNetwork::strangerAddress);
    ASSERT_TRUE(neighbour.valid() && stranger.valid());
    sockaddr_in unit{};
    unit.sin_family = AF_INET;
    unit.sin_port = htons(11000);
    inet_pton(AF_INET, foreignNetwork::unitAddress, &unit.sin_addr);
    auto sendFar = [&](const uniqueFd& from, uint32_t clMsg) {
        const std::vector<uint8_t> bytes = wirePacket({rcc, 5, 0, clMsg}, counting(8));
        sendto(from.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&unit), sizeof unit);
    };
    // Each marker from the neighbour comes after what was sent before it on the same path.
    auto awaitInputs = [&](size_t count, uint32_t marker) {
        sendFar(neighbour, marker);
        for (int pass = 0; pass < 2000000 && core.inputs().size() < count; ++pass) port().serviceUdpDlmConnections();
        return core.inputs().size();
    };
    ASSERT_EQ(awaitInputs(1, 1), 1u);
    for (int i = 0; i < 5; ++i) sendFar(stranger, 0x66);
    ASSERT_EQ(awaitInputs(2, 2), 2u);
    EXPECT_NE(status().find("PSD Senders Refused:                5\n"), std::string::npos) << status();
    clock.advanceUs(11000000);
    settle(5);
    EXPECT_EQ(portLog(), (std::vector<std::string>{"PSD port senders refused: datagram from 10.77.0.2 is not allowed",
                                                   "PSD port senders refused: quiet again after 5 occurrences"}));

    // The configured exciter's address is taken wherever it is.
    ip_addr_s exciter{};
    inet_pton(AF_INET, foreignNetwork::strangerAddress, exciter.addr);
    ASSERT_EQ(cfg.setIpValue(6, exciter), 0);
    dlm.updateDlmConfig();
    sendFar(stranger, 0x67);
    ASSERT_EQ(awaitInputs(4, 3), 4u);
    EXPECT_EQ(core.inputs()[2].clMsg, 0x67u);
    for (const linkCore::input& in : core.inputs()) EXPECT_NE(in.clMsg, 0x66u);
}

// A frame is made of one sender's datagrams: the bytes of a refused sender never reach
// the parser, so no allowed sender can finish its frame (the bypass: a frame but its CRC
// from beyond the unit's networks, its last two bytes from loopback; without the CRC bit
// in its AR byte any two bytes finish it, such as the start of a frame from loopback), and
// another sender's datagram neither finishes a partial frame nor discards it: the frame
// waits for its own sender's next datagram. One sender's frame split where the parser asks
// for its next part is taken.
TEST_F(psdPortTest, aFrameIsNeverJoinedFromTwoSenders) {
    foreignNetwork far;
    ASSERT_TRUE(far.ready());
    const uniqueFd neighbour = far.udpSenderFrom(foreignNetwork::neighbourAddress);
    const uniqueFd stranger = far.udpSenderFrom(foreignNetwork::strangerAddress);
    const uniqueFd otherLocal = senderOn("127.0.0.2");
    ASSERT_TRUE(neighbour.valid() && stranger.valid() && otherLocal.valid());
    const std::vector<uint8_t> frame = wirePacket({psd, 3, 0, 0x7777}, counting(40, 1));
    std::vector<uint8_t> unchecked = frame;
    unchecked[8] = static_cast<uint8_t>(unchecked[8] & ~hdpArCrcBit);
    const std::vector<uint8_t> ownFrame = wirePacket({psd, 3, 0, 0x7777}, counting(40, 101));
    const size_t atCrc = frame.size() - hdpCrcSize;
    const size_t atPayload = atCrc - 40;
    auto sendPart = [&](const uniqueFd& from, const std::vector<uint8_t>& bytes) {
        const bool farSender = &from == &neighbour || &from == &stranger;
        sockaddr_in to = loopbackAddress(11000);
        if (farSender) inet_pton(AF_INET, foreignNetwork::unitAddress, &to.sin_addr);
        ASSERT_EQ(sendto(from.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(bytes.size()));
        ASSERT_TRUE(waitReadable(dlm.psdSocketDescriptor()));
        settle();
    };
    struct splitCase {
        const char* name;
        const uniqueFd* first;
        const std::vector<uint8_t>* firstFrame;
        size_t splitAt;
        const uniqueFd* second;
        bool secondSendsOwnFrame;  // else the rest of the first frame
        int received, refused;     // added by the case
        uint8_t firstPayloadByte;  // of the frame the core gets, 0 for none
    };
    const splitCase cases[] = {
        {"a stranger's frame but its CRC, the CRC from loopback", &stranger, &frame, atCrc, &sender, false, 0, 1, 0},
        {"a stranger's headers, payload and CRC from loopback", &stranger, &frame, atPayload, &sender, false, 0, 1, 0},
        {"a stranger's unchecked frame but its CRC, then a frame from loopback", &stranger, &unchecked, atCrc, &sender,
         true, 1, 1, 101},
        {"a neighbour's frame but its CRC, the CRC from another local sender", &neighbour, &frame, atCrc, &otherLocal,
         false, 0, 0, 0},
        {"a neighbour's unchecked frame but its CRC, then a frame from loopback", &neighbour, &unchecked, atCrc,
         &sender, true, 1, 0, 101},
        {"a local frame split before its CRC", &sender, &frame, atCrc, &sender, false, 1, 0, 1},
        {"a local frame split before its payload", &sender, &frame, atPayload, &sender, false, 1, 0, 1},
        {"a neighbour's frame split before its payload", &neighbour, &frame, atPayload, &neighbour, false, 1, 0, 1},
    };
    for (const splitCase& c : cases) {
        SCOPED_TRACE(c.name);
        clock.advanceUs(2000000);  // each taken frame goes to the core at once
        const int received = counter("PSD Packets Received");
        const int refused = counter("PSD Senders Refused");
        const size_t inputs = core.inputs().size();
        const auto split = c.firstFrame->begin() + static_cast<std::ptrdiff_t>(c.splitAt);
        sendPart(*c.first, std::vector<uint8_t>(c.firstFrame->begin(), split));
        sendPart(*c.second, c.secondSendsOwnFrame ? ownFrame : std::vector<uint8_t>(split, c.firstFrame->end()));
        EXPECT_EQ(counter("PSD Packets Received") - received, c.received);
        EXPECT_EQ(counter("PSD Senders Refused") - refused, c.refused);
        const size_t handedOver = core.inputs().size() - inputs;
        EXPECT_EQ(handedOver, c.firstPayloadByte ? 1u : 0u);
        if (c.firstPayloadByte && handedOver == 1) {
            EXPECT_EQ(core.inputs().back().body[4], c.firstPayloadByte + 12) << "which frame";
        }
    }
    // The stranger's three datagrams are one refusal episode, ended once quiet; the
    // neighbour's two partial packets, never completed, are one episode too.
    const std::vector<std::string> log = portLog();
    ASSERT_EQ(log.size(), 3u) << testing::PrintToString(log);
    EXPECT_EQ(log[0], "PSD port senders refused: datagram from 10.77.0.2 is not allowed");
    EXPECT_TRUE(contains(log[1], "PSD port packets incomplete: packet from 192.168.77.2:")) << log[1];
    EXPECT_TRUE(contains(log[1], " not completed in time")) << log[1];
    EXPECT_EQ(log[2], "PSD port senders refused: quiet again after 3 occurrences");
}

// Senders that each split their frames across datagrams: each sender's partial frame waits
// for its own next datagram, however the senders' datagrams interleave; of more senders
// than the port keeps partial frames for, the oldest frame gives way.
TEST_F(psdPortTest, partialFramesWaitEachForItsOwnSender) {
    std::vector<uniqueFd> senders;
    for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"}) {
        senders.push_back(senderOn(address));
        ASSERT_TRUE(senders.back().valid());
    }
    const std::vector<uint8_t> frame = wirePacket({psd, 3, 0, 0x7777}, counting(40, 1));
    const auto atPayload = frame.end() - hdpCrcSize - 40;
    const std::vector<uint8_t> head(frame.begin(), atPayload);
    const std::vector<uint8_t> tail(atPayload, frame.end());
    struct datagram {
        size_t sender;
        const std::vector<uint8_t>* bytes;
    };
    struct interleaveCase {
        const char* name;
        std::vector<datagram> datagrams;
        int rounds;
        int received;
    };
    const interleaveCase cases[] = {
        {"interleaved halves of two senders", {{0, &head}, {1, &head}, {0, &tail}, {1, &tail}}, 50, 100},
        {"a split frame interrupted by another sender's whole frame", {{0, &head}, {1, &frame}, {0, &tail}}, 10, 20},
        {"five senders' heads, then their tails",
         {{0, &head}, {1, &head}, {2, &head}, {3, &head}, {4, &head}, {0, &tail}, {1, &tail}, {2, &tail}, {3, &tail},
          {4, &tail}},
         1, 4},
    };
    for (const interleaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int received = counter("PSD Packets Received");
        for (int round = 0; round < c.rounds; ++round) {
            for (const datagram& d : c.datagrams) {
                sendTo(senders[d.sender], *d.bytes);
                ASSERT_TRUE(waitReadable(dlm.psdSocketDescriptor()));
                settle(20);
            }
        }
        EXPECT_EQ(counter("PSD Packets Received") - received, c.received);
    }
    const std::vector<std::string> log = portLog();
    ASSERT_EQ(log.size(), 1u) << testing::PrintToString(log);
    EXPECT_EQ(log[0], "PSD port packets incomplete: packet from 127.0.0.2:" + std::to_string(boundPort(senders[0].get())) +
                          " given up for a newer sender's");
}

// A head whose rest was lost waits no longer than a second: the sender's next frame is not
// joined to it (without the CRC bit in its AR byte, the next frame's first two bytes would
// finish it as a PSD the core takes), and is taken whole.
TEST_F(psdPortTest, aPartialFrameWaitsNoLongerThanASecond) {
    std::vector<uint8_t> stale = wirePacket({psd, 3, 0, 0x7777}, counting(40, 1));
    stale[8] = static_cast<uint8_t>(stale[8] & ~hdpArCrcBit);
    std::vector<uint8_t> next = wirePacket({psd, 3, 0, 0x7777}, counting(40, 101));
    next[8] = static_cast<uint8_t>(next[8] & ~hdpArCrcBit);
    clock.advanceUs(2000000);  // the frame taken goes to the core at once
    sendTo(sender, std::vector<uint8_t>(stale.begin(), stale.end() - hdpCrcSize));
    settle();
    clock.advanceUs(psdPartialPacketUs + 1);
    sendTo(sender, next);
    settle();
    EXPECT_EQ(counter("PSD Packets Received"), 1);
    ASSERT_EQ(core.inputs().size(), 1u);
    EXPECT_EQ(core.inputs()[0].body[4], 101 + 12) << "the whole next frame";
    EXPECT_EQ(portLog(), std::vector<std::string>{"PSD port packets incomplete: packet from 127.0.0.1:" +
                                                  std::to_string(boundPort(sender.get())) + " not completed in time"});
}

// A sender's head of a packet, then, half a second later, its next packet whole: the next
// packet starts anew and reaches the core whole, and the head is reported as incomplete.
// The heads are split where the parser asks for its next part (before the payload, before
// the CRC, after the AFL header) and carry no CRC flag, so that the next packet's first
// bytes would otherwise be taken as their rest; the next packet's AR and PT bytes, which
// the port does not check, make no difference.
TEST_F(psdPortTest, aSendersNextPacketIsNeverTheRestOfItsHead) {
    std::vector<uint8_t> head = wirePacket({psd, 3, 0, 0x7777}, counting(67, 1));
    head[8] = static_cast<uint8_t>(head[8] & ~hdpArCrcBit);
    // Longer than the head's rest, as a PSD with a title is.
    const std::vector<uint8_t> checked = wirePacket({psd, 3, 0, 0x7777}, counting(45, 101));
    std::vector<uint8_t> arZero = checked;
    arZero[8] = 0x00;
    std::vector<uint8_t> ptZero = checked;
    ptZero[9] = 0x00;
    ptZero[8] = hdpArPlain;  // its CRC covers the PT byte as sent
    const size_t splits[] = {hdpAflSize + hdpTalSize + hdpClSize, head.size() - hdpCrcSize, hdpAflSize};
    const std::vector<uint8_t>* const nextPackets[] = {&checked, &arZero, &ptZero};
    for (const std::vector<uint8_t>* nextPacket : nextPackets) {
        for (const size_t split : splits) {
            const std::vector<uint8_t>& next = *nextPacket;
            SCOPED_TRACE("AR " + std::to_string(next[8]) + " PT " + std::to_string(next[9]) + ", split at " +
                         std::to_string(split));
            clock.advanceUs(2000000);  // the packet taken goes to the core at once
            const int received = counter("PSD Packets Received");
            const size_t inputs = core.inputs().size();
            sendTo(sender, std::vector<uint8_t>(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(split)));
            settle();
            clock.advanceUs(500000);
            sendTo(sender, next);
            settle();
            EXPECT_EQ(counter("PSD Packets Received") - received, 1);
            EXPECT_EQ(core.inputs().size(), inputs + 1);
            if (core.inputs().size() > inputs) {
                EXPECT_EQ(core.inputs().back().body[4], 101 + 12) << "the whole next packet";
            }
        }
    }
    clock.advanceUs(10000000);
    settle(5);
    const std::string episode = "PSD port packets incomplete: ";
    const std::string from = "packet from 127.0.0.1:" + std::to_string(boundPort(sender.get()));
    EXPECT_EQ(portLog(), (std::vector<std::string>{episode + from + " cut short by its sender's next packet",
                                                   episode + "quiet again after 9 occurrences"}));
}

// A frame split where the parser asks for its next part is taken whole when its payload
// begins with bytes that read as a packet's AFL and TAL headers (as text may): the rest is
// what the head still wants, and those bytes are not a packet by their own lengths.
TEST_F(psdPortTest, aRestThatBeginsLikeAPacketCompletesItsFrame) {
    std::vector<uint8_t> payload = {0x41, 0x46, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x10, 0x69, 0x00, 0x00};
    const std::vector<uint8_t> text = counting(40, 0x30);
    payload.insert(payload.end(), text.begin(), text.end());
    const size_t atPayload = hdpAflSize + hdpTalSize + hdpClSize;
    struct splitCase {
        uint8_t source;
        size_t splitAt;
    };
    const splitCase cases[] = {{psd, atPayload}, {psd, hdpAflSize}, {rcc, atPayload}, {eas, hdpAflSize}};
    uint32_t id = 0x03020001;
    for (const splitCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " split at " + std::to_string(c.splitAt));
        clock.advanceUs(2000000);  // a PSD taken goes to the core at once
        const size_t inputs = core.inputs().size();
        const std::vector<uint8_t> frame = wirePacket({c.source, 5, 0, ++id}, payload);
        const auto split = frame.begin() + static_cast<std::ptrdiff_t>(c.splitAt);
        sendTo(sender, std::vector<uint8_t>(frame.begin(), split));
        settle();
        sendTo(sender, std::vector<uint8_t>(split, frame.end()));
        settle();
        ASSERT_EQ(core.inputs().size(), inputs + 1);
        // A PSD's lead of 12 bytes becomes its length word; a request goes as it came.
        const std::vector<uint8_t> body = core.inputs().back().body;
        const std::vector<uint8_t> expected(c.source == psd ? text : payload);
        const size_t from = c.source == psd ? 4 : 0;
        ASSERT_GE(body.size(), from + expected.size());
        EXPECT_EQ(std::vector<uint8_t>(body.begin() + static_cast<std::ptrdiff_t>(from),
                                       body.begin() + static_cast<std::ptrdiff_t>(from + expected.size())),
                  expected);
    }
    EXPECT_EQ(counter("PSD Packets Received"), 2);
    EXPECT_EQ(portLog(), std::vector<std::string>{});
}

// Thirty datagrams that end short of their packet are one episode of the error log: a
// line when it starts and one with the count once quiet as long as a refusal episode.
TEST_F(psdPortTest, shortDatagramsAreOneEpisodeAndBadCrcsAreDropped) {
    std::vector<uint8_t> whole = wirePacket({rcc, 5, 0, 1}, counting(20));
    testing::internal::CaptureStdout();
    for (int i = 0; i < 30; ++i) sendTo(sender, std::vector<uint8_t>(whole.begin(), whole.end() - 5));
    settle(30 * 10);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "ends inside a packet"), 0) << "none on the console once the process has a log:\n" << out;
    const std::string opened = "PSD port packets incomplete: datagram of 43 bytes from 127.0.0.1:" +
                               std::to_string(boundPort(sender.get())) + " ends inside a packet";
    EXPECT_EQ(portLog(), std::vector<std::string>{opened});
    clock.advanceUs(9999999);
    settle(5);
    EXPECT_EQ(portLog().size(), 1u) << "still the same episode";
    clock.advanceUs(1);
    settle(5);
    EXPECT_EQ(portLog(),
              (std::vector<std::string>{opened, "PSD port packets incomplete: quiet again after 30 occurrences"}));
    EXPECT_TRUE(core.inputs().empty());

    sendTo(sender, wirePacket({rcc, 5, 0, 1}, counting(20), true));
    settle();
    EXPECT_TRUE(core.inputs().empty());
    EXPECT_NE(status().find("PSD Packets CRC Errors:             1\n"), std::string::npos) << status();
    sendTo(sender, whole);
    settle();
    EXPECT_EQ(core.inputs().size(), 1u) << "the port is whole again";
}

TEST_F(psdPortTest, aPortChangeReopensOnTheNewPort) {
    ASSERT_EQ(cfg.setIntValue(83, 11001), 0);
    clock.advanceUs(1000001);
    dlm.updateDlmConfig();
    EXPECT_EQ(dlm.psdSocketDescriptor(), -1);
    settle(1);
    EXPECT_NE(dlm.psdSocketDescriptor(), -1);
    sendTo(sender, wirePacket({rcc, 5, 0, 1}, counting(4)), 11001);
    settle();
    EXPECT_EQ(core.inputs().size(), 1u);
}

// A port another socket holds is retried every two seconds as one episode of the error
// log: its first failure, and its end with the count once the port opens.
TEST_F(psdPortTest, aPortThatCannotBeOpenedIsOneEpisode) {
    uniqueFd holder(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in any = loopbackAddress(11001);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(cfg.setIntValue(83, 11001), 0);
    clock.advanceUs(1000001);
    dlm.updateDlmConfig();
    testing::internal::CaptureStdout();
    for (int attempt = 0; attempt < 5; ++attempt) {
        EXPECT_EQ(port().serviceUdpDlmConnections(), psdOpenRetryUs);
        clock.advanceUs(psdOpenRetryUs);
    }
    EXPECT_EQ(dlm.psdSocketDescriptor(), -1);
    const std::string opening =
        "PSD port closed: port 11001 cannot be opened (Address already in use), retried every 2 s";
    EXPECT_EQ(portLog(), std::vector<std::string>{opening});
    holder = uniqueFd();
    EXPECT_EQ(port().serviceUdpDlmConnections(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing per attempt on the console";
    EXPECT_NE(dlm.psdSocketDescriptor(), -1);
    EXPECT_EQ(portLog(), (std::vector<std::string>{opening, "PSD port closed: port 11001 open after 5 occurrences"}));
}

}  // namespace
