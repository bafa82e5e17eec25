// PSD framing: the golden frame, the FCS against RFC 1662's check values, escaping of
// every field, the extension fields, and the worst-case size of a 1024-byte payload. Frames
// are read back by a test-side deframer with a bitwise FCS.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "radioCore/mpstx.h"
#include "radioCore/psdHdlc.h"

namespace {

uint16_t bitwiseFcs(const std::vector<uint8_t>& bytes) {
    uint16_t fcs = 0xFFFF;
    for (uint8_t b : bytes) {
        fcs ^= b;
        for (int bit = 0; bit < 8; ++bit) fcs = (fcs & 1) ? static_cast<uint16_t>((fcs >> 1) ^ 0x8408) : fcs >> 1;
    }
    return fcs;
}

struct deframed {
    std::string problem;
    uint8_t protocol = 0;
    std::vector<uint8_t> plain;  // from the protocol byte through the FCS, unescaped
};

// A frame opens with the flag and holds no other; the protocol byte and, for 0x26, the
// byte after it are sent as they are.
deframed deframe(const std::vector<uint8_t>& frame) {
    deframed d;
    if (frame.size() < 2 || frame[0] != 0x7E) return {"no opening flag", 0, {}};
    d.protocol = frame[1];
    d.plain.push_back(frame[1]);
    size_t i = 2;
    if (d.protocol == 0x26) d.plain.push_back(frame[i++]);
    for (; i < frame.size(); ++i) {
        if (frame[i] == 0x7E) return {"a flag inside the frame", 0, {}};
        if (frame[i] == 0x7D) {
            if (++i == frame.size()) return {"escape at the end", 0, {}};
            d.plain.push_back(static_cast<uint8_t>(frame[i] ^ 0x20));
        } else {
            d.plain.push_back(frame[i]);
        }
    }
    if (bitwiseFcs(d.plain) != PSD_FCS_GOOD) d.problem = "FCS residue";
    return d;
}

std::vector<uint8_t> frameOf(psdFrame_t f, uint32_t capacity = 4096) {
    std::vector<uint8_t> out(capacity + 1, 0xEE);
    const uint32_t length = psdHdlcFrame(f, out.data(), capacity);
    EXPECT_EQ(out[capacity], 0xEE) << "nothing beyond the capacity";
    out.resize(length);
    return out;
}

psdFrame_t mpsFrame(const std::vector<uint8_t>& payload, uint16_t seq) {
    psdFrame_t f{};
    f.protocol = PSD_PROTOCOL;
    f.port = 0x5100;
    f.seq = seq;
    f.dataLen = static_cast<int32_t>(payload.size());
    f.data = payload.data();
    return f;
}

TEST(psdHdlc, goldenFrame) {
    const std::vector<uint8_t> payload = {'A', 'B'};
    EXPECT_EQ(frameOf(mpsFrame(payload, 0)),
              (std::vector<uint8_t>{0x7E, 0x21, 0x00, 0x51, 0x00, 0x00, 0x41, 0x42, 0xA8, 0x30}));
}

TEST(psdHdlc, fcsCheckValues) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(static_cast<uint16_t>(~psdFcsUpdate(PSD_FCS_INIT, check, sizeof check)), 0x906E);
    // Continuing over the appended complement gives the good residue.
    const uint16_t fcs = static_cast<uint16_t>(~psdFcsUpdate(PSD_FCS_INIT, check, sizeof check));
    const uint8_t tail[] = {static_cast<uint8_t>(fcs), static_cast<uint8_t>(fcs >> 8)};
    EXPECT_EQ(psdFcsUpdate(psdFcsUpdate(PSD_FCS_INIT, check, sizeof check), tail, 2), PSD_FCS_GOOD);
}

TEST(psdHdlc, escapingOfEveryField) {
    const struct {
        const char* name;
        std::vector<uint8_t> payload;
        uint16_t seq;
        std::vector<uint8_t> expectedPrefix;  // the bytes after the protocol byte
    } cases[] = {
        {"payload flag and escape", {0x7E, 0x7D, 0x01}, 0, {0x00, 0x51, 0x00, 0x00, 0x7D, 0x5E, 0x7D, 0x5D, 0x01}},
        {"sequence bytes", {0x41}, 0x7D7E, {0x00, 0x51, 0x7D, 0x5E, 0x7D, 0x5D, 0x41}},
        {"empty payload", {}, 3, {0x00, 0x51, 0x03, 0x00}},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> frame = frameOf(mpsFrame(c.payload, c.seq));
        ASSERT_GE(frame.size(), 2 + c.expectedPrefix.size()) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 2, frame.begin() + 2 + c.expectedPrefix.size()),
                  c.expectedPrefix)
            << c.name;
        const deframed d = deframe(frame);
        EXPECT_EQ(d.problem, "") << c.name;
    }
}

TEST(psdHdlc, randomPayloadsReadBack) {
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> payload(random() % 64);
        // Mostly the two bytes that need escaping, so that the FCS needs it too at times.
        for (uint8_t& b : payload) b = random() % 3 == 0 ? static_cast<uint8_t>(random()) : 0x7D + random() % 2;
        const auto seq = static_cast<uint16_t>(random());
        const std::vector<uint8_t> frame = frameOf(mpsFrame(payload, seq));
        const deframed d = deframe(frame);
        ASSERT_EQ(d.problem, "") << round;
        ASSERT_EQ(d.plain.size(), 1 + 4 + payload.size() + 2);
        EXPECT_EQ(d.plain[1] | d.plain[2] << 8, 0x5100);
        EXPECT_EQ(d.plain[3] | d.plain[4] << 8, seq);
        EXPECT_EQ(std::vector<uint8_t>(d.plain.begin() + 5, d.plain.end() - 2), payload);
        EXPECT_EQ(psdEscapedLength(d.plain.data() + 1, static_cast<uint32_t>(d.plain.size() - 1)) + 2, frame.size());
    }
}

TEST(psdHdlc, extensionFields) {
    const std::vector<uint8_t> payload = {0x10, 0x7E};
    psdFrame_t f = mpsFrame(payload, 9);
    f.protocol = PSD_PROTOCOL_EXT;
    f.extByte = 0x7D;
    f.extLen = 2;
    f.extData[0] = 0x7E;
    f.extData[1] = 0x05;
    const std::vector<uint8_t> frame = frameOf(f);
    ASSERT_GE(frame.size(), 9u);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 9),
              (std::vector<uint8_t>{0x7E, 0x26, 0x03, 0x7D, 0x5D, 0x7D, 0x5E, 0x05, 0x00}));
    EXPECT_EQ(deframe(frame).problem, "");
    f.extLen = PSD_EXT_DATA_BYTES + 1;
    EXPECT_TRUE(frameOf(f).empty()) << "ext data longer than its field";
}

// A payload of 1024 flag bytes frames to more than 2048 bytes (2062 when port, sequence and
// FCS all needed escaping too): the framed buffer holds the worst case, and a buffer too
// short is refused rather than overrun.
TEST(psdHdlc, worstCasePayloadFitsTheFramedBuffer) {
    const std::vector<uint8_t> payload(MPS_PSD_MAX_PAYLOAD, 0x7E);
    const uint32_t worst = psdFrameMaxBytes(MPS_PSD_MAX_PAYLOAD);
    EXPECT_EQ(worst, 2062u);
    EXPECT_GE(MPS_PSD_OUT_BYTES, worst);
    const std::vector<uint8_t> frame = frameOf(mpsFrame(payload, 0x7E7E), MPS_PSD_OUT_BYTES);
    EXPECT_GT(frame.size(), 2048u);
    EXPECT_LE(frame.size(), worst);
    EXPECT_EQ(deframe(frame).problem, "");
    EXPECT_TRUE(frameOf(mpsFrame(payload, 0x7E7E), static_cast<uint32_t>(frame.size() - 1)).empty());
}

}  // namespace
