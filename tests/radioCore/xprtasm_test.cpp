// Audio transport PDU assembly: golden layouts, sequence numbers, split packets, limits,
// PSD sizing, and streams of random frames whose PDUs the test-side parser validates and
// joins back into the frames byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

#include "audioTransportParser.h"
#include "radioCore/xprtasm.h"
#include "coreHarness.h"

namespace {

// One stream as the encoder glue sets it up; budget is its frame budget in bytes.
struct streamCfg {
    const char* name;
    uint8_t codecMode;
    uint8_t streamId;
    uint8_t locatorBits;
    uint8_t nomPkts;
    uint8_t ancCapacity;
    uint8_t maxPsd;
    uint8_t hdrExpLen;
    uint16_t pduSize;
    uint32_t framesPerPdu;
    uint32_t budget;
};
constexpr streamCfg mode0Core{"mode 0 core", 0, 0, 16, 33, 125, 128, 3, 18011, 32, 555};
constexpr streamCfg mode1Core{"mode 1 core", 1, 0, 12, 5, 4, 21, 3, 1149, 4, 278};
constexpr streamCfg mode1Enhanced{"mode 1 enhanced", 1, 1, 16, 33, 0, 0, 0, 9053, 32, 279};
constexpr streamCfg mode13Core{"mode 13 core", 13, 0, 12, 5, 7, 21, 0, 1149, 4, 278};

constexpr uint8_t blend = 2, preDelay = 3, postDelay = 24, latency = 4;

std::vector<uint8_t> pattern(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + 7 * i);
    return bytes;
}

// The encoder glue's part: frames wait in order; each PDU takes the rest of a split packet
// first and then frames until it is complete or none is left.
class transportStream {
public:
    explicit transportStream(const streamCfg& cfg)
        : cfg(cfg), pdu(std::max<size_t>(cfg.pduSize, XPRTASM_MIN_PDU_BUFFER), 0xEE) {
        EXPECT_EQ(xprtasm_init(&x, cfg.locatorBits, cfg.nomPkts, cfg.ancCapacity, cfg.pduSize, cfg.maxPsd,
                               cfg.hdrExpLen), 1);
        EXPECT_EQ(xprtasm_setInfo(cfg.codecMode, cfg.streamId, blend, preDelay, postDelay, latency, &x), 1);
    }

    void queue(std::vector<uint8_t> frame) { waiting.push_back(std::move(frame)); }

    // Fills the next PDU; returns the packets it holds.
    uint32_t fill() {
        xprtasm_newPdu(&x);
        int complete = 0;
        if (x.ruqInfo.firstPartialPktFlag == 1) {
            EXPECT_EQ(xprtasm_insertPartial(&x, pdu.data(), &complete), 1);
        }
        while (!complete && !waiting.empty()) {
            const uint32_t before = x.ruqInfo.curPktsInPdu;
            const std::vector<uint8_t> frame = std::move(waiting.front());
            waiting.pop_front();
            EXPECT_EQ(xprtasm_addPacket(frame.data(), static_cast<uint32_t>(frame.size()), &x, pdu.data(), &complete),
                      1);
            if (x.ruqInfo.curPktsInPdu > before) accepted.push_back(frame);
        }
        return x.ruqInfo.curPktsInPdu;
    }

    // Sizes the PSD, checks that the PDU fits and assembles it.
    int assemble(const std::vector<uint8_t>& hdrExp, std::mt19937* random = nullptr) {
        uint8_t psdCount = 0;
        EXPECT_EQ(xprtasm_psdBytes(&x, cfg.ancCapacity, &psdCount), 1);
        psd = random ? pattern(psdCount, static_cast<uint8_t>((*random)())) : std::vector<uint8_t>(psdCount, 0x7E);
        const uint32_t needed = x.bodyBytes + cfg.hdrExpLen + xprtasm_locatorBytes(&x, x.ruqInfo.curPktsInPdu) +
                                psdCount + XPRTASM_HDR_BYTES;
        EXPECT_LE(needed, cfg.pduSize) << cfg.name;
        return xprtasm_assemblePdu(&x, hdrExp.data(), static_cast<uint8_t>(hdrExp.size()), psd.data(), psdCount,
                                   pdu.data());
    }

    std::string parse(transportPdu* out) const { return parseTransportPdu(pdu.data(), x.pduUsed, cfg.locatorBits, out); }

    const streamCfg& cfg;
    xprtasm_t x{};
    std::vector<uint8_t> pdu;
    std::vector<uint8_t> psd;
    std::deque<std::vector<uint8_t>> waiting;
    std::vector<std::vector<uint8_t>> accepted;  // frames not dropped, in order
};

class xprtasm : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(xprtasm_openRs(), 1); }
};

const std::vector<uint8_t> hef3{0x10, 0x20, 0x05};

TEST_F(xprtasm, layoutOfAFullSizePdu) {
    transportStream s(mode0Core);
    for (int i = 0; i < 32; ++i) s.queue(pattern(500, static_cast<uint8_t>(i)));
    EXPECT_EQ(s.fill(), 32u);
    uint8_t psdCount = 0;
    xprtasm_psdBytes(&s.x, 125, &psdCount);
    EXPECT_EQ(psdCount, 128) << "the room the packets left, up to the most PSD";
    const std::vector<uint8_t> psd(125, 0x41);
    ASSERT_EQ(xprtasm_assemblePdu(&s.x, hef3.data(), 3, psd.data(), 125, s.pdu.data()), 1);

    const uint8_t* p = s.pdu.data();
    EXPECT_EQ(s.x.ruqInfo.ancDataLoc, 205) << "L 64 + 125 + 3 + 13";
    EXPECT_EQ(p[13], 205);
    EXPECT_EQ(p[14] | (p[15] << 8), 706) << "locator 0: the CRC byte of packet 0";
    EXPECT_EQ(p[16] | (p[17] << 8), 706 + 501);
    EXPECT_EQ(std::vector<uint8_t>(p + 78, p + 81), (std::vector<uint8_t>{0x90, 0xA0, 0x05}));
    EXPECT_EQ(std::vector<uint8_t>(p + 81, p + 206), psd);
    EXPECT_EQ(std::vector<uint8_t>(p + 206, p + 706), pattern(500, 0)) << "the first packet starts at 206";
    EXPECT_EQ(s.x.pduUsed, 14 + 64 + 3 + 125 + 32 * 501);
    EXPECT_EQ((p[12] >> 1) & 0x3F, 32);

    transportPdu parsed;
    ASSERT_EQ(s.parse(&parsed), "");
    EXPECT_EQ(parsed.packets.size(), 32u);
    EXPECT_EQ(parsed.control.hef, 1u);
    EXPECT_EQ(parsed.psd, psd);
}

TEST_F(xprtasm, twelveBitLocatorsAndHeaderExpansion) {
    transportStream s(mode1Core);
    s.queue(pattern(271, 1));
    s.queue(pattern(818, 2));
    EXPECT_EQ(s.fill(), 2u);
    ASSERT_EQ(xprtasm_assemblePdu(&s.x, hef3.data(), 3, nullptr, 0, s.pdu.data()), 1);
    const uint8_t* p = s.pdu.data();
    // Locators 19 + 272 = 0x123 and 0x123 + 819 = 0x456, packed into three bytes.
    EXPECT_EQ(std::vector<uint8_t>(p + 14, p + 20), (std::vector<uint8_t>{0x23, 0x61, 0x45, 0x90, 0xA0, 0x05}));
    transportPdu parsed;
    ASSERT_EQ(s.parse(&parsed), "");
    EXPECT_EQ(parsed.locators, (std::vector<uint32_t>{0x123, 0x456}));
    EXPECT_EQ(parsed.hdrExp, (std::vector<uint8_t>{0x90, 0xA0, 0x05}));
}

TEST_F(xprtasm, controlWordBits) {
    transportStream s(mode1Core);
    ASSERT_EQ(xprtasm_setInfo(13, 1, 2, 21, 36, 4, &s.x), 1);
    xprtasm_newPdu(&s.x);
    s.x.ruqInfo.pduSeqNo = 5;
    s.x.ruqInfo.firstPartialPktFlag = 1;
    s.x.ruqInfo.firstPktSeqNo = 43;
    int complete = 0;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(xprtasm_addPacket(hef3.data(), 3, &s.x, s.pdu.data(), &complete), 1);
    const std::vector<uint8_t> psd(70, 0x7E);  // ancDataLoc = 5 + 70 + 2 + 13 = 0x5A
    ASSERT_EQ(xprtasm_assemblePdu(&s.x, hef3.data(), 2, psd.data(), 70, s.pdu.data()), 1);
    EXPECT_EQ(std::vector<uint8_t>(s.pdu.begin() + 8, s.pdu.begin() + 14),
              (std::vector<uint8_t>{0x5D, 0xAD, 0x24, 0x5B, 0x87, 0x5A}));
}

TEST_F(xprtasm, pduSequenceNumbers) {
    struct {
        const streamCfg* cfg;
        std::vector<uint32_t> expected;
    } cases[] = {
        {&mode0Core, {0, 1, 0, 1, 0}},
        {&mode1Core, {0, 1, 2, 3, 4, 5, 6, 7, 0, 1}},
    };
    for (const auto& c : cases) {
        transportStream s(*c.cfg);
        std::vector<uint32_t> seen;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            xprtasm_newPdu(&s.x);
            seen.push_back(s.x.ruqInfo.pduSeqNo);
        }
        EXPECT_EQ(seen, c.expected) << c.cfg->name;
    }
}

TEST_F(xprtasm, aSplitPacketContinuesInTheNextPdu) {
    transportStream s(mode1Core);  // 1128 body bytes
    for (int i = 0; i < 4; ++i) s.queue(pattern(300, static_cast<uint8_t>(i)));
    std::vector<transportControl> control;
    transportReassembler joined(8);
    for (int n = 0; n < 3; ++n) {
        s.fill();
        ASSERT_EQ(s.assemble(hef3), 1);
        transportPdu parsed;
        ASSERT_EQ(s.parse(&parsed), "") << n;
        ASSERT_EQ(joined.take(parsed), "") << n;
        control.push_back(parsed.control);
        if (n == 0) {
            // 3 whole packets and 218 bytes of the fourth; with the CRC byte 219.
            EXPECT_EQ(parsed.packets.back().size(), 218u);
            EXPECT_EQ(s.x.partialPktSize, 82);
            for (int i = 4; i < 8; ++i) s.queue(pattern(300, static_cast<uint8_t>(i)));
        }
    }
    EXPECT_EQ(control[0].lastPartial, 1u);
    EXPECT_EQ(control[0].numPkts, 4u);
    EXPECT_EQ(control[1].firstPartial, 1u);
    EXPECT_EQ(control[1].firstPktSeqNo, 4u) << "0 + 4 packets";
    EXPECT_EQ(control[2].firstPktSeqNo, (4 + control[1].numPkts - 1) % 64) << "the rest took no new number";
    ASSERT_EQ(joined.frames().size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(joined.frames()[i].bytes, pattern(300, static_cast<uint8_t>(i))) << i;
        EXPECT_EQ(joined.frames()[i].seqNo, i);
    }
}

// The packet limit of adding and that of assembling are one: a PDU closed at the most
// packets is assembled (41 for a stream of 33 nominal packets with latency 4).
TEST_F(xprtasm, aPduClosedAtItsPacketLimitIsAssembled) {
    coreLogCapture log;
    transportStream s(mode0Core);
    EXPECT_EQ(xprtasm_maxPkts(&s.x), 41u);
    for (int i = 0; i < 41; ++i) s.queue(pattern(10, static_cast<uint8_t>(i)));
    EXPECT_EQ(s.fill(), 41u) << "complete at the limit";
    int complete = 0;
    EXPECT_EQ(xprtasm_addPacket(hef3.data(), 3, &s.x, s.pdu.data(), &complete), 2);
    EXPECT_TRUE(log.has("XPRTASM: Max packets exceeded or buffer overrun"));
    EXPECT_TRUE(log.has("XPRTASM: current packets = 41,\tcurrent byte position = 451"));
    ASSERT_EQ(s.assemble(hef3), 1);
    EXPECT_FALSE(log.has("Maximum number of packets exceeded 41"));
    transportPdu parsed;
    ASSERT_EQ(s.parse(&parsed), "");
    EXPECT_EQ(parsed.control.numPkts, 41u);

    s.x.ruqInfo.curPktsInPdu = 42;
    EXPECT_EQ(xprtasm_assemblePdu(&s.x, hef3.data(), 3, nullptr, 0, s.pdu.data()), 2);
    EXPECT_TRUE(log.has("Maximum number of packets exceeded 42"));
}

TEST_F(xprtasm, refusals) {
    coreLogCapture log;
    transportStream s(mode1Core);
    int complete = 0;
    ASSERT_EQ(xprtasm_addPacket(hef3.data(), 3, &s.x, s.pdu.data(), &complete), 1);
    EXPECT_EQ(xprtasm_insertPartial(&s.x, s.pdu.data(), &complete), 2);
    EXPECT_TRUE(log.has("XPRTASM: Partial packet was not first packet in PDU"));

    xprtasm_setInfo(1, 2, 0, 0, 0, 4, &s.x);
    EXPECT_EQ(xprtasm_addPacket(hef3.data(), 3, &s.x, s.pdu.data(), &complete), 2);
    EXPECT_EQ(xprtasm_insertPartial(&s.x, s.pdu.data(), &complete), 2);
    EXPECT_EQ(log.count("Invalid Stream ID (= 2) in header"), 2u);
    EXPECT_EQ(s.x.ruqInfo.curPktsInPdu, 0u) << "the record is as it was";
}

TEST_F(xprtasm, psdBytes) {
    struct {
        uint8_t locatorBits;
        uint16_t bodyCapacity;
        uint16_t bodyBytes;
        uint8_t packets;
        uint8_t maxPsd;
        uint8_t ancCapacity;
        uint8_t expected;
    } cases[] = {
        {16, 17869, 16032, 32, 128, 125, 128},  // ancillary room and spare body, at most maxPsd
        {16, 17869, 17803, 33, 128, 125, 125},  // no spare: the ancillary room
        {12, 1128, 1125, 5, 21, 4, 4},          // body overfilled by its locators: no spare
        {12, 1128, 1100, 5, 21, 4, 21},
        {16, 9053, 9000, 30, 0, 0, 0},          // the enhanced stream carries no PSD
        {16, 17869, 17000, 41, 200, 0, 159},    // header up to 255 bytes: 241 - 82 locator bytes
    };
    for (const auto& c : cases) {
        xprtasm_t x{};
        x.locatorBits = c.locatorBits;
        x.bodyCapacity = c.bodyCapacity;
        x.bodyBytes = c.bodyBytes;
        x.ruqInfo.curPktsInPdu = c.packets;
        x.maxPsd = c.maxPsd;
        uint8_t psd = 0xFF;
        EXPECT_EQ(xprtasm_psdBytes(&x, c.ancCapacity, &psd), 1);
        EXPECT_EQ(psd, c.expected) << c.bodyBytes << " of " << c.bodyCapacity;
    }
}

// Only 1538 bytes of a packet can wait for the next PDU; the first part of a longer one
// alone would be a packet the receiver can never complete.
TEST_F(xprtasm, aPacketWhoseRestExceedsTheCarryOverIsDropped) {
    coreLogCapture log;
    transportStream s(mode0Core);  // 17869 body bytes
    s.queue(pattern(17000, 1));
    s.queue(pattern(2500, 2));  // room 863: a rest of 1637
    s.queue(pattern(100, 3));
    EXPECT_EQ(s.fill(), 1u);
    EXPECT_TRUE(log.has("Compressed audio packet is being discarded because its rest does not fit the carry-over buffer"));
    EXPECT_EQ(s.x.ruqInfo.lastPartialPktFlag, 0u);
    EXPECT_EQ(s.x.partialPktSize, 0);
    EXPECT_EQ(s.accepted.size(), 1u);
    ASSERT_EQ(s.assemble(hef3), 1);
    transportPdu parsed;
    ASSERT_EQ(s.parse(&parsed), "");
    s.fill();
    EXPECT_EQ(s.x.ruqInfo.firstPartialPktFlag, 0u);
    EXPECT_EQ(s.x.ruqInfo.firstPktSeqNo, 1u) << "the dropped packet took no number";
}

// A waiting rest that the next PDU has no room for is dropped with its flag, so that the
// PDU does not claim a continuation it does not carry.
TEST_F(xprtasm, aRestWithoutRoomIsDroppedWithItsFlag) {
    coreLogCapture log;
    transportStream s(mode1Core);
    for (int i = 0; i < 4; ++i) s.queue(pattern(300, static_cast<uint8_t>(i)));
    s.fill();
    ASSERT_EQ(s.x.partialPktSize, 82);
    ASSERT_EQ(s.assemble(hef3), 1);
    s.x.bodyCapacity = 2;  // no room for a locator and a CRC byte
    xprtasm_newPdu(&s.x);
    ASSERT_EQ(s.x.ruqInfo.firstPartialPktFlag, 1u);
    int complete = 1;
    EXPECT_EQ(xprtasm_insertPartial(&s.x, s.pdu.data(), &complete), 1);
    EXPECT_TRUE(log.has("Compressed audio packet is being discarded because there are no bytes left in PDU"));
    EXPECT_EQ(s.x.ruqInfo.firstPartialPktFlag, 0u);
    EXPECT_EQ(s.x.partialPktSize, 0);
    ASSERT_EQ(xprtasm_assemblePdu(&s.x, nullptr, 0, nullptr, 0, s.pdu.data()), 1);
    transportPdu parsed;
    ASSERT_EQ(s.parse(&parsed), "");
    EXPECT_EQ(parsed.control.firstPartial, 0u);
    EXPECT_EQ(parsed.control.numPkts, 0u);
}

// At most 16 header expansion bytes are written, and only those count in the used length.
TEST_F(xprtasm, headerExpansionIsCutAtSixteenBytes) {
    transportStream s(mode1Core);
    s.queue(pattern(40, 9));
    s.fill();
    const std::vector<uint8_t> hef(17, 0x11);
    ASSERT_EQ(xprtasm_assemblePdu(&s.x, hef.data(), 17, nullptr, 0, s.pdu.data()), 1);
    EXPECT_EQ(s.x.pduUsed, 14 + 2 + 16 + 41);
    transportPdu parsed;
    ASSERT_EQ(s.parse(&parsed), "");
    EXPECT_EQ(parsed.hdrExp.size(), 16u);
    EXPECT_EQ(parsed.packets.front(), pattern(40, 9));
}

// A PDU smaller than header, ancillary room and header expansion has no body; nothing is
// written behind the header.
TEST_F(xprtasm, aPduWithoutBodyTakesNoPacket) {
    xprtasm_t x{};
    xprtasm_init(&x, 12, 5, 7, 20, 21, 3);
    xprtasm_setInfo(13, 0, 0, 0, 0, 4, &x);
    EXPECT_EQ(x.bodyCapacity, 0u);
    std::vector<uint8_t> pdu(XPRTASM_MIN_PDU_BUFFER, 0xEE);
    xprtasm_newPdu(&x);
    int complete = 0;
    const std::vector<uint8_t> packet = pattern(10, 1);
    EXPECT_EQ(xprtasm_addPacket(packet.data(), 10, &x, pdu.data(), &complete), 1);
    EXPECT_EQ(complete, 1);
    EXPECT_EQ(x.ruqInfo.curPktsInPdu, 0u);
    EXPECT_EQ(std::count(pdu.begin(), pdu.end(), 0xEE), static_cast<long>(pdu.size()));
}

// Random frames around the budget, with tiny, empty and oversized ones, through four
// stream set-ups: 10^4 PDUs, each valid to the parser, joined back into the accepted
// frames byte for byte.
TEST_F(xprtasm, randomStreamsParseAndJoinBack) {
    std::mt19937 random(15);
    size_t pdus = 0, splits = 0, drops = 0;
    for (const streamCfg* cfg : {&mode0Core, &mode1Core, &mode1Enhanced, &mode13Core}) {
        transportStream s(*cfg);
        transportReassembler joined(cfg->nomPkts == 5 ? 8 : 2);
        size_t queued = 0;
        for (int n = 0; n < 2500; ++n, ++pdus) {
            for (uint32_t f = 0; f < cfg->framesPerPdu; ++f, ++queued) {
                const uint32_t kind = random() % 100;
                uint32_t size = cfg->budget * 7 / 10 + random() % (cfg->budget * 6 / 10);
                if (kind < 1) size = 0;
                else if (kind < 5) size = 1 + random() % 8;
                else if (kind < 7) size = 2 * cfg->budget + random() % 1600;
                std::vector<uint8_t> frame(size);
                for (uint8_t& b : frame) b = static_cast<uint8_t>(random());
                s.queue(std::move(frame));
            }
            s.fill();
            std::vector<uint8_t> hef(cfg->hdrExpLen);
            for (uint8_t& b : hef) b = static_cast<uint8_t>(random());
            ASSERT_EQ(s.assemble(hef, &random), 1);
            splits += s.x.ruqInfo.lastPartialPktFlag;

            transportPdu parsed;
            ASSERT_EQ(s.parse(&parsed), "") << cfg->name << " PDU " << n;
            const transportControl& c = parsed.control;
            ASSERT_EQ(c.codecMode, cfg->codecMode);
            ASSERT_EQ(c.streamId, cfg->streamId);
            ASSERT_EQ(c.blendCtrl, blend);
            ASSERT_EQ(c.preDecodeDly, preDelay);
            ASSERT_EQ(c.postDecodeDly, postDelay);
            ASSERT_EQ(c.latency, latency);
            ASSERT_EQ(c.hef, cfg->hdrExpLen > 0 ? 1u : 0u);
            for (size_t i = 0; i < hef.size(); ++i)
                ASSERT_EQ(parsed.hdrExp[i], (hef[i] & 0x7F) | (i + 1 < hef.size() ? 0x80 : 0));
            ASSERT_EQ(parsed.psd, s.psd);
            ASSERT_LE(s.x.pduUsed, cfg->pduSize);
            ASSERT_EQ(joined.take(parsed), "") << cfg->name << " PDU " << n;
        }
        drops += queued - s.waiting.size() - s.accepted.size();
        EXPECT_EQ(joined.abandoned(), 0u);
        const auto& frames = joined.frames();
        ASSERT_GE(frames.size() + 1, s.accepted.size()) << cfg->name << ": at most one frame still split";
        ASSERT_LE(frames.size(), s.accepted.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(frames[i].bytes, s.accepted[i]) << cfg->name << " frame " << i;
            ASSERT_EQ(frames[i].seqNo, i % 64);
        }
    }
    EXPECT_EQ(pdus, 10000u);
    EXPECT_GT(splits, 1000u);
    EXPECT_GT(drops, 0u);
}

// Frames 10% above the budget: the stream's audio bytes per PDU still come out at the
// nominal count on average, by holding bytes back now and then.
TEST_F(xprtasm, audioBytesPerPduConvergeToNominal) {
    coreLogCapture log;
    std::mt19937 random(10);
    transportStream s(mode0Core);
    int64_t audio = 0;
    size_t recoveries = 0;
    const int warmUp = 100, measured = 1000;
    for (int n = 0; n < warmUp + measured; ++n) {
        for (uint32_t f = 0; f < mode0Core.framesPerPdu; ++f)
            s.queue(pattern(mode0Core.budget * 11 / 10 - 10 + random() % 21, static_cast<uint8_t>(f)));
        s.fill();
        ASSERT_EQ(s.assemble(hef3), 1);
        if (n < warmUp) continue;
        audio += s.x.bodyBytes - s.x.ruqInfo.curPktsInPdu;
        recoveries += std::count_if(log.texts().begin(), log.texts().end(), [](const std::string& text) {
            return text.rfind("Recovering to nominal rate for PDU audio bytes; ", 0) == 0;
        });
        log.clear();
    }
    const double mean = static_cast<double>(audio) / measured;
    EXPECT_NEAR(mean, s.x.nominalAudioBytes, 2.0);
    EXPECT_GT(recoveries, 0u);
}

}  // namespace
