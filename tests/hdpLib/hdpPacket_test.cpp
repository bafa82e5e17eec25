// The link packet: CRC, builders against golden bytes, the parser over split streams,
// the start of a packet told from other bytes, growth, the length rules of the
// core-message builder, and sending over loopback TCP.
#include "hdpLib/hdpPacket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "osAbstraction/osaSocket.h"
#include "loopback.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes fromHex(const std::string& hex) {
    bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// CRC-16/GENIBUS bit by bit, independent of the table-driven object.
uint16_t genibus(const uint8_t* p, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc = static_cast<uint16_t>(crc ^ (p[i] << 8));
        for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return static_cast<uint16_t>(~crc);
}

// The packet with its CRC filled in over the bytes before it.
bytes sealed(bytes w) {
    const uint16_t crc = genibus(w.data(), w.size() - 2);
    w[w.size() - 2] = static_cast<uint8_t>(crc >> 8);
    w[w.size() - 1] = static_cast<uint8_t>(crc);
    return w;
}

// A complete wire packet with a valid CRC, its versions as senders write them.
bytes makeWire(std::mt19937& rng, uint32_t options, uint32_t payload) {
    bytes w(26 + options + payload + 2);
    for (auto& b : w) b = static_cast<uint8_t>(rng());
    w[0] = 'A';
    w[1] = 'F';
    const uint32_t len = 4 + options + 12 + payload;
    w[2] = static_cast<uint8_t>(len >> 24);
    w[3] = static_cast<uint8_t>(len >> 16);
    w[4] = static_cast<uint8_t>(len >> 8);
    w[5] = static_cast<uint8_t>(len);
    w[8] = 0x90;
    w[10] = 0x10;
    w[11] = static_cast<uint8_t>((w[11] & 0xE0) | options);
    uint8_t* cl = &w[14 + options];
    cl[0] = 0x10;
    cl[8] = 0;
    cl[9] = 0;
    cl[10] = static_cast<uint8_t>(payload >> 8);
    cl[11] = static_cast<uint8_t>(payload);
    return sealed(w);
}

// Feeds the stream in pieces of at most maxPiece bytes; collects every complete packet.
std::vector<bytes> parseStream(hdpPacket& packet, const bytes& stream, std::mt19937& rng, int32_t maxPiece) {
    std::vector<bytes> out;
    size_t pos = 0;
    while (pos < stream.size()) {
        uint8_t* where = nullptr;
        int32_t want = 0;
        EXPECT_EQ(packet.reqHdpData(&where, &want), 0);
        const int32_t piece = std::min<int32_t>({want, static_cast<int32_t>(stream.size() - pos),
                                                 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(maxPiece))});
        memcpy(where, &stream[pos], static_cast<size_t>(piece));
        EXPECT_EQ(packet.newHdpData(piece), 0);
        pos += static_cast<size_t>(piece);
        if (packet.isRxComplete()) {
            EXPECT_TRUE(packet.checkHdpCrc());
            out.emplace_back(packet.getPacketStart(), packet.getPacketStart() + packet.neededSize());
        }
    }
    return out;
}

TEST(hdpPacket, crcOfTheCheckStringAndTheGoldenLinkRequest) {
    hdpPacket packet(64);
    const char* check = "123456789";
    packet.resizeHdpBuffer(32, 0);
    packet.setAflSeq(0);
    packet.setAflAr(0x90);
    packet.setAflPt(0x69);
    packet.setTalVer(0x10);
    packet.setTalSrc(hdpEndpointLinkControl);
    packet.setTalDst(hdpEndpointLinkControl);
    packet.setClVer(0x10);
    packet.setClMsg(0x10000000);
    memcpy(packet.getPayload(), "E2XDataIn", 9);
    packet.setRxComplete();
    packet.fillHdpCrc();
    const bytes golden = fromHex(
        "414600000030000090691000000010000000100000000000002045325844617461496e"
        "0000000000000000000000000000000000000000000000d8f6");
    ASSERT_EQ(packet.getPacketLength(), 60u);
    EXPECT_EQ(bytes(packet.getPacketStart(), packet.getPacketStart() + 60), golden);
    EXPECT_TRUE(packet.checkHdpCrc());
    EXPECT_EQ(genibus(reinterpret_cast<const uint8_t*>(check), 9), 0xD64E);

    // The dump shows the CRC before its complement; for the check string that is 0x29B1.
    crcObject crc;
    crc.crcInitTable(16);
    EXPECT_EQ(crc.crcUpdate(check, 9, true), 0x29B1u);
    testing::internal::CaptureStdout();
    packet.dumpHdpPacket(4);
    const std::string dump = testing::internal::GetCapturedStdout();
    EXPECT_NE(dump.find("AFL(0x"), std::string::npos);
    EXPECT_NE(dump.find("LEN-   48 SEQ-    0 AR - 0x90 PT - 0x69\n"), std::string::npos);
    EXPECT_NE(dump.find("VER- 0x10 MTP-    0 MLN-    0 SRC-       0 DST-    0\n"), std::string::npos);
    EXPECT_NE(dump.find("VER- 0x10 RSR-    0 SEQ-    0 MSG-10000000 LEN-   32\n"), std::string::npos);
    EXPECT_NE(dump.find("Payload:\n"), std::string::npos);
    EXPECT_NE(dump.find("CRC:  V 0xd8f6\nComputed CRC of 0x00002709\n"), std::string::npos);
}

TEST(hdpPacket, unCheckedPacketPassesWhateverItsCrcAndABadCrcFails) {
    std::mt19937 rng(7);
    bytes wire = makeWire(rng, 3, 10);
    wire.back() ^= 1;
    hdpPacket packet(64);
    auto feedAll = [&](const bytes& w) {
        for (uint8_t b : w) {
            uint8_t* where = nullptr;
            int32_t want = 0;
            packet.reqHdpData(&where, &want);
            *where = b;
            packet.newHdpData(1);
        }
    };
    feedAll(wire);
    ASSERT_TRUE(packet.isRxComplete());
    EXPECT_FALSE(packet.checkHdpCrc());
    wire[8] = 0x10;
    feedAll(wire);
    ASSERT_TRUE(packet.isRxComplete());
    EXPECT_TRUE(packet.checkHdpCrc());
}

bytes part(const bytes& b, size_t from, size_t to) { return bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to)); }

bytes joined(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A packet's payload that begins as a packet's AFL and TAL headers do, as PSD text or an
// RCC request may.
bytes startLikePayload(std::mt19937& rng, uint32_t payload) {
    bytes w = makeWire(rng, 0, payload);
    const bytes lookalike = fromHex("414600000040000010690000");
    std::copy(lookalike.begin(), lookalike.end(), w.begin() + 26);
    return w;
}

// What the bytes of one datagram are when no packet waits for them: a packet whole, or its
// first parts up to where the parser asks for the next, by its own lengths, whatever its
// AR and PT bytes; anything else is no start.
TEST(hdpPacket, aDatagramBeginsAPacketByItsOwnLengths) {
    std::mt19937 rng(86);
    const bytes frame = makeWire(rng, 0, 40);    // 68 bytes, payload from 26
    const bytes optioned = makeWire(rng, 3, 5);  // options 14..16, CL from 17, payload from 29
    auto with = [](bytes b, size_t at, uint8_t value) {
        b[at] = value;
        return b;
    };
    using fit = hdpPacket::bytesFit;
    const struct {
        const char* name;
        bytes datagram;
        fit expected;
    } cases[] = {
        {"a frame with a CRC", frame, fit::whole},
        {"AR 0x00", with(frame, 8, 0x00), fit::whole},
        {"AR 0x10", with(frame, 8, 0x10), fit::whole},
        {"PT 0x00", with(frame, 9, 0x00), fit::whole},
        {"options", optioned, fit::whole},
        {"an empty payload", makeWire(rng, 0, 0), fit::whole},
        {"the AFL header", part(frame, 0, 10), fit::atAPart},
        {"the AFL and TAL headers", part(optioned, 0, 14), fit::atAPart},
        {"the headers and options", part(optioned, 0, 17), fit::atAPart},
        {"the headers", part(frame, 0, 26), fit::atAPart},
        {"all but the CRC", part(frame, 0, 66), fit::atAPart},
        {"inside the AFL header", part(frame, 0, 9), fit::insideAPart},
        {"inside the options", part(optioned, 0, 15), fit::insideAPart},
        {"inside the CL header", part(frame, 0, 20), fit::insideAPart},
        {"inside the payload", part(frame, 0, 43), fit::insideAPart},
        {"inside the CRC", part(frame, 0, 67), fit::insideAPart},
        {"a byte past the frame", joined(frame, {0}), fit::beyondItsLengths},
        {"an AFL length a byte long", with(frame, 5, static_cast<uint8_t>(frame[5] + 1)), fit::beyondItsLengths},
        {"an AFL length short of the headers", fromHex("41460000000f00009069"), fit::beyondItsLengths},
        {"text that begins AF", fromHex("4146544552534e4f4f4e"), fit::beyondItsLengths},
        {"no second sync byte", with(frame, 1, 'A'), fit::notAPacket},
        {"no sync bytes", part(frame, 26, 68), fit::notAPacket},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hdpPacket::fitOf(c.datagram.data(), c.datagram.size()), c.expected);
        const bool begins = c.expected == fit::whole || c.expected == fit::atAPart;
        EXPECT_EQ(hdpPacket::beginsPacket(c.datagram.data(), c.datagram.size()), begins);
    }
}

// A sender's next datagram after the first parts of a packet: the rest, or more of the
// parts, where they fit what the parser still wants, whatever the bytes look like; a new
// packet where its own lengths make it whole or it cannot be the rest. Where the lengths
// allow both, the bytes that a reading cannot hold (a version, a check word that fails
// where AR asks for one) or a check word that checks decide.
TEST(hdpPacket, aRestIsToldFromANewPacketByWhatTheWaitingPacketStillWants) {
    std::mt19937 rng(5);
    const bytes frame = startLikePayload(rng, 40);  // 68 bytes
    bytes next = makeWire(rng, 0, 30);
    next[8] = 0x00;  // no CRC: the old head would take its first bytes unchecked
    bytes otherPt = next;
    otherPt[9] = 0x00;
    // A payload and CRC that are together a whole packet.
    const bytes inner = makeWire(rng, 0, 40);
    bytes nested = makeWire(rng, 0, 66);
    std::copy(inner.begin(), inner.end(), nested.begin() + 26);
    // Its check word made the outer packet's, so that alone it is a packet failing its own.
    const bytes nestedSealed = sealed(nested);
    const struct {
        const char* name;
        bytes head;
        bytes datagram;
        bool rest, begins;
    } cases[] = {
        {"payload and CRC that begin like a packet", part(frame, 0, 26), part(frame, 26, 68), true, false},
        {"payload that begins like a packet", part(frame, 0, 26), part(frame, 26, 66), true, false},
        {"the CRC", part(frame, 0, 66), part(frame, 66, 68), true, false},
        {"a whole packet with AR 0x00", part(frame, 0, 26), next, false, true},
        {"a whole packet with PT 0x00", part(frame, 0, 26), otherPt, false, true},
        {"a whole packet after the AFL header", part(frame, 0, 10), next, false, true},
        {"another packet's headers", part(frame, 0, 26), part(next, 0, 26), false, true},
        {"the rest after the AFL header", part(frame, 0, 10), part(frame, 10, 68), true, false},
        {"the rest and a byte more", part(frame, 0, 26), joined(part(frame, 26, 68), {0}), false, false},
        {"a rest cut inside the payload", part(frame, 0, 26), part(frame, 26, 50), false, false},
        {"a payload that is a whole packet of the rest's length", part(nested, 0, 26), part(nested, 26, 94), true,
         true},
        {"a rest whose check word checks, alone a packet whose does not", part(nestedSealed, 0, 26),
         part(nestedSealed, 26, 94), true, false},
        // Joined to the head, the next AFL header would put 'A' where the TAL version goes.
        {"the next packet's AFL header after a lost rest", part(frame, 0, 10), part(next, 0, 10), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hdpPacket waiting(64);
        for (size_t fed = 0; fed < c.head.size();) {
            uint8_t* where = nullptr;
            int32_t want = 0;
            ASSERT_EQ(waiting.reqHdpData(&where, &want), 0);
            memcpy(where, &c.head[fed], static_cast<size_t>(want));
            waiting.newHdpData(want);
            fed += static_cast<size_t>(want);
        }
        ASSERT_TRUE(waiting.isRxPartial());
        EXPECT_EQ(waiting.takesAsRest(c.datagram.data(), c.datagram.size()), c.rest);
        EXPECT_EQ(hdpPacket::beginsPacket(c.datagram.data(), c.datagram.size(), &waiting), c.begins);
    }
}

TEST(hdpPacket, thousandPacketsWithGarbageInRandomSplitsComeOutExact) {
    std::mt19937 rng(12345);
    bytes stream;
    std::vector<bytes> sent;
    // Garbage never ends in 'A': a lone 'A' before a packet takes its sync byte with it.
    const bytes garbage = {'A', 'A', 'F', 0x00, 'F', 'A', 0x13};
    for (int i = 0; i < 1000; ++i) {
        const auto payload = static_cast<uint32_t>((i % 50 == 0) ? 30000 + rng() % 10001 : rng() % 300);
        sent.push_back(makeWire(rng, static_cast<uint32_t>(i % 32), i == 1 ? 0 : payload));
        const auto cut = static_cast<std::ptrdiff_t>(rng() % 8);
        stream.insert(stream.end(), garbage.begin(), garbage.begin() + cut);
        if (cut > 0) stream.push_back(0x13);
        stream.insert(stream.end(), sent.back().begin(), sent.back().end());
    }
    hdpPacket packet(30000);
    const std::vector<bytes> got = parseStream(packet, stream, rng, 700);
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(got[i], sent[i]) << "packet " << i;
    EXPECT_GT(packet.capacity(), 30000);
}

TEST(hdpPacket, parserStepsAndGrowthKeepTheBytesAlreadyRead) {
    std::mt19937 rng(3);
    const bytes wire = makeWire(rng, 0, 40000);
    hdpPacket packet(30000);
    std::vector<int32_t> states;
    size_t pos = 0;
    while (!packet.isRxComplete()) {
        uint8_t* where = nullptr;
        int32_t want = 0;
        packet.reqHdpData(&where, &want);
        memcpy(where, &wire[pos], static_cast<size_t>(want));
        pos += static_cast<size_t>(want);
        packet.newHdpData(want);
        states.push_back(packet.rxState());
    }
    // MLN 0 skips the options; the CL header fixes the size and grows the buffer.
    EXPECT_EQ(states, (std::vector<int32_t>{2, 3, 4, 6, 7, 8, 9}));
    EXPECT_EQ(packet.capacity(), 26 + 40000 + 2);
    EXPECT_EQ(packet.neededSize(), 26 + 40000 + 2);
    EXPECT_EQ(bytes(packet.getPacketStart(), packet.getPacketStart() + wire.size()), wire);
    EXPECT_TRUE(packet.checkHdpCrc());
}

TEST(hdpPacket, syncSearchAndCallerErrors) {
    hdpPacket packet(64);
    auto feed = [&](uint8_t b) {
        uint8_t* where = nullptr;
        int32_t want = 0;
        packet.reqHdpData(&where, &want);
        EXPECT_EQ(want, 1);
        *where = b;
        return packet.newHdpData(1);
    };
    // "A A F": the second 'A' is no new start and the 'F' is rejected in the search.
    feed('A');
    EXPECT_EQ(packet.rxState(), hdpPacket::rxSync0);
    feed('A');
    EXPECT_EQ(packet.rxState(), hdpPacket::rxSearching);
    feed('F');
    EXPECT_EQ(packet.rxState(), hdpPacket::rxSearching);
    feed('A');
    feed('F');
    EXPECT_EQ(packet.rxState(), hdpPacket::rxAfl);

    uint8_t* where = nullptr;
    int32_t want = 0;
    packet.reqHdpData(&where, &want);
    EXPECT_EQ(want, 8);
    EXPECT_EQ(packet.newHdpData(0), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(packet.newHdpData(9), -5);
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_EQ(report.rfind("ERROR in hdpLib/hdpPacket::newHdpData() - line ", 0), 0u);
    EXPECT_NE(report.find(": Only requested 8 bytes, providing 9 bytes"), std::string::npos);
    EXPECT_EQ(packet.rxState(), hdpPacket::rxAfl);
    EXPECT_EQ(packet.newHdpData(8), 0);
    EXPECT_EQ(packet.rxState(), hdpPacket::rxTal);
}

// The builder takes exactly one CL header and its body; anything longer or shorter,
// including a single byte reaching into the CRC field, is refused.
TEST(hdpPacket, populateFromBufferClTakesOnlyTheExactLength) {
    bytes cl = fromHex("10000007020100030000000a");
    cl.resize(12 + 10 + 4, 0x5A);
    struct lengthCase {
        uint32_t length;
        int32_t result;
    };
    const lengthCase cases[] = {{3, -1}, {11, -1}, {21, -1}, {22, 0}, {23, -1}, {24, -1}, {26, -1}, {65537, -1}};
    for (const lengthCase& c : cases) {
        hdpPacket packet(64);
        testing::internal::CaptureStdout();
        EXPECT_EQ(packet.populateFromBufferCl(cl.data(), c.length), c.result) << c.length;
        testing::internal::GetCapturedStdout();
        if (c.result != 0) continue;
        ASSERT_EQ(packet.getPacketLength(), c.length + 16);
        EXPECT_TRUE(packet.isRxComplete());
        EXPECT_EQ(packet.getCrcField(), 0);
        EXPECT_EQ(packet.getClMsg(), 0x02010003u);
        EXPECT_EQ(packet.getTalSrc(), hdpEndpointCore);
        EXPECT_EQ(packet.getTalDst(), hdpEndpointExciterData);
        EXPECT_EQ(bytes(packet.getPacketStart(), packet.getPacketStart() + 14), fromHex("41460000001a0000906910000503"));
        EXPECT_EQ(bytes(packet.getPacketStart() + 14, packet.getPacketStart() + 36), bytes(cl.begin(), cl.begin() + 22));
    }
    // An empty body, and a body larger than the buffer, are wrapped too.
    hdpPacket packet(30000);
    bytes empty = fromHex("100000000000000100000000");
    EXPECT_EQ(packet.populateFromBufferCl(empty.data(), 12), 0);
    EXPECT_EQ(packet.getPacketLength(), 28u);
    bytes large = fromHex("10000000000000010000a000");
    large.resize(12 + 0xa000, 0x33);
    EXPECT_EQ(packet.populateFromBufferCl(large.data(), static_cast<uint32_t>(large.size())), 0);
    EXPECT_EQ(packet.getPayload()[0xa000 - 1], 0x33);
    EXPECT_EQ(packet.capacity(), 26 + 0xa000 + 2);
}

// A TCP client connected to a plain loopback listener; both ends with small buffers so
// that a 30000-byte packet needs many partial writes.
struct tcpPair {
    uniqueFd listener = tcpListener();
    sockObject client{};
    uniqueFd peer;

    tcpPair() {
        client.type = OSA_TCP_CLIENT;
        client.ipAddr[0] = 127;
        client.ipAddr[3] = 1;
        client.remotePort = boundPort(listener.get());
        int small = 4096;
        setsockopt(listener.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        EXPECT_EQ(osaSockOpen(&client), 0);
        setsockopt(osaGetFileDescriptor(&client), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        for (int i = 0; i < 1000 && osaSockConnect(&client) != 0; ++i) waitWritable(osaGetFileDescriptor(&client), 10);
        EXPECT_TRUE(waitReadable(listener.get()));
        peer = uniqueFd(accept(listener.get(), nullptr, nullptr));
    }
    ~tcpPair() {
        if (client.isOpen) osaSockClose(&client);
    }
};

hdpPacket& bigPacket(hdpPacket& packet) {
    packet.resizeHdpBuffer(30000 - 28, 0);
    for (uint32_t i = 0; i < 30000 - 28; ++i) packet.getPayload()[i] = static_cast<uint8_t>(i * 7);
    packet.setRxComplete();
    packet.fillHdpCrc();
    return packet;
}

TEST(hdpPacket, slowReaderGetsTheWholePacketInOrder) {
    tcpPair pair;
    hdpPacket packet(30000);
    bigPacket(packet);
    bytes got;
    std::thread reader([&] {
        uint8_t piece[512];
        while (got.size() < 30000 && waitReadable(pair.peer.get(), 5000)) {
            const ssize_t r = read(pair.peer.get(), piece, sizeof piece);
            if (r <= 0) break;
            got.insert(got.end(), piece, piece + r);
        }
    });
    EXPECT_EQ(packet.sendHdpPacket(&pair.client), 0);
    reader.join();
    EXPECT_EQ(got, bytes(packet.getPacketStart(), packet.getPacketStart() + 30000));
}

// A full send buffer before the packet's first byte is a busy peer, not a dead one: the
// connection stays open and a later try puts the whole packet on the wire.
TEST(hdpPacket, fullSendBufferLeavesTheConnectionForALaterTry) {
    tcpPair pair;
    const int fd = osaGetFileDescriptor(&pair.client);
    const std::vector<uint8_t> filler(4096, 0x55);
    size_t filled = 0;
    for (ssize_t n = 0; (n = send(fd, filler.data(), filler.size(), MSG_DONTWAIT)) > 0;) filled += static_cast<size_t>(n);
    ASSERT_GT(filled, 0u);
    hdpPacket packet(100);
    packet.resizeHdpBuffer(20, 0);
    packet.setRxComplete();
    packet.fillHdpCrc();
    const size_t total = packet.getPacketLength();

    EXPECT_EQ(packet.sendHdpPacket(&pair.client, 0), hdpSendBusy);
    EXPECT_EQ(pair.client.isOpen, 1);
    bytes got;
    std::thread reader([&] {
        uint8_t piece[4096];
        while (got.size() < filled + total && waitReadable(pair.peer.get(), 5000)) {
            const ssize_t r = read(pair.peer.get(), piece, sizeof piece);
            if (r <= 0) break;
            got.insert(got.end(), piece, piece + r);
        }
    });
    EXPECT_EQ(packet.sendHdpPacket(&pair.client), 0);
    reader.join();
    ASSERT_EQ(got.size(), filled + total);
    EXPECT_EQ(bytes(got.begin() + static_cast<std::ptrdiff_t>(filled), got.end()),
              bytes(packet.getPacketStart(), packet.getPacketStart() + total));
}

TEST(hdpPacket, peerThatStopsReadingEndsTheSendWithTheConnectionClosed) {
    tcpPair pair;
    hdpPacket packet(30000);
    bigPacket(packet);
    testing::internal::CaptureStdout();
    int32_t result = 0;
    for (int i = 0; i < 50 && result == 0; ++i) result = packet.sendHdpPacket(&pair.client, 100);
    EXPECT_EQ(result, -1);
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_NE(report.find("sendHdpPacket() - line"), std::string::npos) << report;
    EXPECT_NE(report.find("of 30000 bytes"), std::string::npos);
    EXPECT_EQ(pair.client.isOpen, 0);
}

// A peer that has gone fails the send before the packet's first byte: the connection is
// closed without a report here, since the link that owns it reports its loss.
TEST(hdpPacket, peerGoneBeforeThePacketClosesTheConnectionForItsLinkToReport) {
    tcpPair pair;
    hdpPacket packet(64);
    packet.resizeHdpBuffer(16, 0);
    packet.setRxComplete();
    packet.fillHdpCrc();
    pair.peer.reset();
    testing::internal::CaptureStdout();
    int32_t result = 0;
    for (int i = 0; i < 50 && result == 0; ++i) result = packet.sendHdpPacket(&pair.client, 100);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(pair.client.isOpen, 0);
}

}  // namespace
