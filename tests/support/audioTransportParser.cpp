// Test-side audio transport reader.
#include "audioTransportParser.h"

#include <cstdio>

namespace {

// Checks a PDU against its own layout, then joins packets across successive PDUs.
// parseTransportPdu tests the syndromes before it uses any header field, then walks forward from
// byte 14 through locators, header expansion, PSD and packets, each part starting where the one
// before ended. Problems come back as text, and an empty string means success.
// transportReassembler::take needs successfully parsed PDUs in sending order, because it compares
// each with the sequence numbers left by the last one it accepted.
std::string fault(const char* format, long a = 0, long b = 0, long c = 0) {
    char text[160];
    snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// The control word, bytes 8 to 13, field by field as its byte table gives them.
transportControl readControl(const uint8_t* pdu) {
    const uint8_t* b = pdu + 8;
    transportControl c{};
    c.codecMode = b[0] & 0x0F;
    c.streamId = (b[0] >> 4) & 0x03;
    // The number straddles two bytes: b[0] = 0xC0 gives the low bits 3, b[1] = 0x01 adds 4, so the
    // result is 7.
    c.pduSeqNo = ((b[0] >> 6) & 0x03) | ((b[1] & 0x01) << 2);
    c.blendCtrl = (b[1] >> 1) & 0x03;
    c.preDecodeDly = (b[1] >> 3) & 0x1F;
    c.postDecodeDly = b[2] & 0x3F;
    c.latency = ((b[2] >> 6) & 0x03) | ((b[3] & 0x01) << 2);
    c.firstPartial = (b[3] >> 1) & 0x01;
    c.lastPartial = (b[3] >> 2) & 0x01;
    c.firstPktSeqNo = ((b[3] >> 3) & 0x1F) | ((b[4] & 0x01) << 5);
    c.numPkts = (b[4] >> 1) & 0x3F;
    c.hef = (b[4] >> 7) & 0x01;
    c.ancDataLoc = b[5];
    return c;
}

// At 12 bits two locators share three bytes, low bits first: 0x34 0x12 0xAB holds 0x234 and then
// 0xAB1. An odd last locator touches only the first two bytes of its group.
std::vector<uint32_t> readLocators(const uint8_t* at, uint32_t count, uint32_t locatorBits) {
    std::vector<uint32_t> locators;
    for (uint32_t i = 0; i < count; ++i) {
        if (locatorBits == 16) {
            locators.push_back(at[2 * i] | (uint32_t{at[2 * i + 1]} << 8));
        } else if (i % 2 == 0) {
            const uint8_t* pair = at + 3 * (i / 2);
            locators.push_back(pair[0] | ((uint32_t{pair[1]} & 0x0F) << 8));
        } else {
            const uint8_t* pair = at + 3 * (i / 2);
            locators.push_back((pair[1] >> 4) | (uint32_t{pair[2]} << 4));
        }
    }
    return locators;
}

}  // namespace

uint8_t gfMultiply(uint8_t a, uint8_t b) {
    uint32_t product = 0;
    uint32_t x = a;
    for (uint32_t y = b; y; y >>= 1) {
        if (y & 1) product ^= x;
        x <<= 1;
        // Reducing at each doubling keeps x within eight bits: 0x80 doubles to 0x100 and becomes
        // 0x1D.
        if (x & 0x100) x ^= 0x11D;
    }
    return static_cast<uint8_t>(product);
}

uint8_t gfAlphaPower(uint32_t power) {
    uint8_t value = 1;
    // The powers of 2 repeat after 255 steps in this field, so the remainder gives the same value
    // with a bounded loop.
    for (uint32_t i = 0; i < power % 255; ++i) value = gfMultiply(value, 2);
    return value;
}

std::array<uint8_t, 8> rsSyndromes(const uint8_t* block96) {
    std::array<uint8_t, 8> syndromes{};
    for (uint32_t i = 1; i <= 8; ++i) {
        const uint8_t x = gfAlphaPower(i);
        uint8_t sum = 0;
        for (int j = 95; j >= 0; --j) sum = static_cast<uint8_t>(gfMultiply(sum, x) ^ block96[j]);  // Horner
        syndromes[i - 1] = sum;
    }
    return syndromes;
}

bool rsSyndromesZero(const uint8_t* block96) {
    for (uint8_t s : rsSyndromes(block96)) {
        if (s) return false;
    }
    return true;
}

uint8_t transportCrc8(const uint8_t* bytes, size_t length) {
    uint8_t reg = 0xFF;
    for (size_t i = 0; i < length; ++i) {
        reg ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) reg = static_cast<uint8_t>((reg & 0x80) ? (reg << 1) ^ 0x31 : reg << 1);
    }
    return reg;
}

std::string parseTransportPdu(const uint8_t* pdu, size_t used, uint32_t locatorBits, transportPdu* out) {
    *out = transportPdu{};
    if (used < 14) return fault("used length %ld below the 14 header bytes", static_cast<long>(used));
    if (!rsSyndromesZero(pdu)) return "parity: non-zero syndromes";
    const transportControl c = readControl(pdu);
    out->control = c;
    // Rounds up to whole bytes: three 12-bit locators take 36 bits, hence 5 bytes, and the next
    // part starts at offset 19.
    const size_t locatorBytes = (c.numPkts * locatorBits + 7) / 8;
    size_t at = 14 + locatorBytes;
    if (at > used) return fault("%ld locators pass the used length %ld", c.numPkts, static_cast<long>(used));
    out->locators = readLocators(pdu + 14, c.numPkts, locatorBits);

    if (c.hef) {
        do {
            // Checked before each read, so a set bit 7 can lead neither past the used length nor
            // to a seventeenth byte.
            if (at >= used || out->hdrExp.size() == 16) return "header expansion without its last byte";
            out->hdrExp.push_back(pdu[at++]);
        } while (out->hdrExp.back() & 0x80);
    }
    // ancDataLoc is the last byte before the first packet; the PSD ends there.
    if (c.ancDataLoc + 1 < at || c.ancDataLoc >= used)
        return fault("ancDataLoc %ld outside %ld..%ld", c.ancDataLoc, static_cast<long>(at) - 1,
                     static_cast<long>(used) - 1);
    // Empty when ancDataLoc is at - 1: with at = 19, ancDataLoc 18 gives no PSD and 20 gives two
    // bytes.
    out->psd.assign(pdu + at, pdu + c.ancDataLoc + 1);

    size_t start = c.ancDataLoc + 1;
    for (uint32_t i = 0; i < c.numPkts; ++i) {
        const uint32_t crcAt = out->locators[i];
        // A locator is the offset of its packet's CRC byte. Requiring it at or after start keeps
        // the locators ascending and the length below from wrapping. Equality means an empty
        // packet, whose CRC byte must be 0xFF, the untouched register.
        if (crcAt < start || crcAt >= used)
            return fault("locator %ld = %ld outside %ld..used", i, crcAt, static_cast<long>(start));
        if (transportCrc8(pdu + start, crcAt - start) != pdu[crcAt]) return fault("packet %ld: CRC-8 differs", i);
        out->packets.emplace_back(pdu + start, pdu + crcAt);
        start = crcAt + 1;
    }
    if (start != used)
        return fault("the packets end at %ld, the used length is %ld", static_cast<long>(start), static_cast<long>(used));
    return {};
}

std::string transportReassembler::take(const transportPdu& pdu) {
    const transportControl& c = pdu.control;
    std::string problem;
    if (started_ && c.pduSeqNo != nextPduSeq_)
        problem = fault("PDU sequence %ld, expected %ld", c.pduSeqNo, nextPduSeq_);
    if (started_ && c.firstPktSeqNo != nextPktSeq_)
        problem = fault("first packet sequence %ld, expected %ld", c.firstPktSeqNo, nextPktSeq_);
    if (c.firstPartial && c.numPkts == 0) problem = "a continuation flagged without packets";
    // Leaving before any member changes means the next PDU is still held against the same expected
    // numbers.
    if (!problem.empty()) return problem;

    size_t first = 0;
    if (c.firstPartial) {
        first = 1;
        // A rest split once more continues in the next PDU again.
        const bool continuesAgain = c.lastPartial && c.numPkts == 1;
        // The joined frame keeps the sequence number of the PDU in which it began. Before the
        // first accepted PDU there is nothing to join, so a leading continuation is skipped
        // without complaint.
        if (pending_) {
            partial_.bytes.insert(partial_.bytes.end(), pdu.packets[0].begin(), pdu.packets[0].end());
            if (!continuesAgain) frames_.push_back(partial_);
            pending_ = continuesAgain;
        } else if (started_) {
            return "a continuation without a packet begun before";
        }
    } else if (pending_) {
        ++abandoned_;
        pending_ = false;
    }

    uint32_t seq = c.firstPktSeqNo;
    for (size_t i = first; i < pdu.packets.size(); ++i, seq = (seq + 1) % 64) {
        frame f{seq, pdu.packets[i]};
        if (c.lastPartial && i + 1 == pdu.packets.size()) {
            partial_ = f;
            pending_ = true;
        } else {
            frames_.push_back(f);
        }
    }
    started_ = true;
    nextPduSeq_ = (c.pduSeqNo + 1) % modulo_;
    // A continuation has no number of its own in this PDU, so it is not counted. From 62 with four
    // packets, the first a continuation, the others are 62, 63 and 0, and 1 is expected next.
    nextPktSeq_ = (c.firstPktSeqNo + c.numPkts - c.firstPartial) % 64;
    return {};
}
