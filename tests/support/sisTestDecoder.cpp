// Test-side reading of station information PDUs.
#include "sisTestDecoder.h"

namespace {

// Payload widths by message id.
constexpr uint32_t widths[10] = {32, 22, 58, 32, 27, 58, 27, 22, 58, 58};
// Codes 0 to 30 index these 31 characters, so code 26 is the blank and code 30 the dollar sign.
constexpr char shortAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ ?-*$";

// Bit 0 is the highest bit of byte 0; bit 10 is in byte 1, shifted down by 5.
uint32_t bitAt(const uint8_t* pdu, uint32_t bit) { return (pdu[bit / 8] >> (7 - bit % 8)) & 1u; }

uint64_t bitsAt(const uint8_t* pdu, uint32_t from, uint32_t count) {
    uint64_t value = 0;
    for (uint32_t i = 0; i < count; ++i) value = (value << 1) | bitAt(pdu, from + i);
    return value;
}

std::vector<uint32_t> charsFrom(const sisTestMsg& m, uint32_t from, uint32_t bits) {
    std::vector<uint32_t> chars;
    // Bits too few for a whole code are left out: 40 bits hold two 16-bit codes, and the last 8
    // are not read.
    for (uint32_t at = from; at + bits <= m.width; at += bits) chars.push_back(m.field(at, bits));
    while (!chars.empty() && chars.back() == 0) chars.pop_back();
    return chars;
}

// Each code as the character of that value (ISO-8859-1 in 8 bits, UCS-2 in 16), in UTF-8.
std::string textOf(const std::vector<uint32_t>& chars) {
    std::string text;
    for (uint32_t c : chars) {
        if (c < 0x80) {
            text.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // Two bytes carry 5 and 6 bits: 0xE9 becomes C3 A9.
            text.push_back(static_cast<char>(0xC0 | (c >> 6)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
            text.push_back(static_cast<char>(0xE0 | ((c >> 12) & 0x0F)));
            text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return text;
}

}  // namespace

uint32_t sisTestMessageChecksum(const std::vector<uint32_t>& codes) {
    uint32_t sum = 0;
    for (uint32_t code : codes) sum += (code >> 8) + (code & 0xFF);
    // Codes 0x41 and 0x42 sum to 131, high byte 0 and low byte 131, which gives 3.
    return (sum / 256 % 128 + sum % 256) % 128;
}

uint16_t sisTestCrc(const uint8_t* bytes, size_t n) {
    uint32_t reg = 0xFFFF;
    for (size_t i = n; i-- > 0;) {
        reg ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 1u) ? (reg >> 1) ^ 0xD010u : reg >> 1;
    }
    return static_cast<uint16_t>(reg);
}

uint32_t sisTestMsg::field(uint32_t from, uint32_t count) const {
    // The payload is right-aligned, so from + count must not exceed width. In a 32-bit payload,
    // field(0, 5) shifts down by 27 and field(13, 19) by 0.
    return static_cast<uint32_t>((payload >> (width - from - count)) & ((uint64_t{1} << count) - 1));
}

sisTestPdu sisTestDecode(const uint8_t* pdu) {
    sisTestPdu d{};
    uint8_t zeroed[10];
    for (int i = 0; i < 10; ++i) zeroed[i] = pdu[i];
    // The CRC takes the low half of byte 8 and all of byte 9, bits 68 to 79; the upper half of
    // byte 8 is covered by the check and must stay.
    zeroed[8] &= 0xF0;
    zeroed[9] = 0;
    const uint32_t crc = (static_cast<uint32_t>(pdu[8] & 0x0F) << 8) | pdu[9];
    d.crcOk = (sisTestCrc(zeroed, 10) & 0x0FFF) == crc;
    d.type = bitAt(pdu, 0);
    d.twoMessages = bitAt(pdu, 1) == 1;
    uint32_t at = 2;
    for (int n = 0; n < (d.twoMessages ? 2 : 1); ++n) {
        sisTestMsg m{};
        m.msgId = static_cast<uint32_t>(bitsAt(pdu, at, 4));
        // The messages must end by bit 64. One of 58 bits just fits, 2 + 4 + 58, as do two of 32
        // and 22. On a failure in the second message the first is dropped too, and the fields read
        // after the loop stay zero or false.
        if (m.msgId >= 10 || at + 4 + widths[m.msgId] > 64) {
            d.messages.clear();
            return d;
        }
        m.width = widths[m.msgId];
        m.payload = bitsAt(pdu, at + 4, m.width);
        at += 4 + m.width;
        d.messages.push_back(m);
    }
    // With the messages ending exactly at bit 64 no bits are read, and this is true.
    d.paddingZero = bitsAt(pdu, at, 64 - at) == 0;
    d.reserved = bitAt(pdu, 64);
    d.timeLocked = bitAt(pdu, 65);
    d.alfnBits = static_cast<uint32_t>(bitsAt(pdu, 66, 2));
    return d;
}

std::string sisTestCountry(const sisTestMsg& m) {
    return {static_cast<char>('A' + m.field(0, 5)), static_cast<char>('A' + m.field(5, 5))};
}

uint32_t sisTestFccId(const sisTestMsg& m) { return m.field(13, 19); }

std::string sisTestShortName(const sisTestMsg& m) {
    std::string name;
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t code = m.field(5 * i, 5);
        // Five bits can also give 31, which has no character in the alphabet and shows as '#'.
        name.push_back(code < 31 ? shortAlphabet[code] : '#');
    }
    return name;
}

sisTestFrame sisTestLongNameFrame(const sisTestMsg& m) {
    sisTestFrame f{};
    f.lastFrame = m.field(0, 3);
    f.frame = m.field(3, 3);
    // Seven codes of 7 bits fill bits 6 to 54, right up to the sequence number at 55.
    for (uint32_t i = 0; i < 7; ++i) f.chars.push_back(m.field(6 + 7 * i, 7));
    while (!f.chars.empty() && f.chars.back() == 0) f.chars.pop_back();
    f.seq = m.field(55, 3);
    return f;
}

sisTestFrame sisTestUnvFrame(const sisTestMsg& m, bool wide) {
    sisTestFrame f{};
    f.frame = m.field(0, 4);
    f.kind = m.field(4, 1);
    uint32_t from = 10;
    if (f.frame == 0) {
        f.encode = m.field(5, 3);
        if (f.kind == 0) {
            f.appendFlag = m.field(8, 1);
            f.more = m.field(9, 1);
        } else {
            f.length = m.field(11, 7);
            // A slogan's first frame has its length in bits 11 to 17, so its text starts 8 bits
            // later than in the other frames and has room for five 8-bit codes instead of six.
            from = 18;
        }
    }
    // A first frame states its own encoding, which replaces the caller's wide.
    if (f.frame == 0) wide = f.encode == 4;
    f.chars = charsFrom(m, from, wide ? 16 : 8);
    return f;
}

sisTestFrame sisTestStationMsgFrame(const sisTestMsg& m, bool wide) {
    sisTestFrame f{};
    f.frame = m.field(0, 5);
    f.seq = m.field(5, 2);
    uint32_t from = 10;
    if (f.frame == 0) {
        f.priority = m.field(7, 1);
        f.encode = m.field(8, 3);
        f.length = m.field(11, 8);
        f.checksum = m.field(19, 7);
        from = 26;
        wide = f.encode == 4;
    }
    f.chars = charsFrom(m, from, wide ? 16 : 8);
    return f;
}

void sisTestTexts::take(const sisTestMsg& m) {
    if (m.msgId == SIS_TEST_LONG_NAME) {
        const sisTestFrame f = sisTestLongNameFrame(m);
        // The frame number has 3 bits, so it stays within the eight slots. A slot keeps its text
        // until the same number comes again.
        longSlots[f.frame] = textOf(f.chars);
        if (f.frame == f.lastFrame) {
            longName.clear();
            for (uint32_t i = 0; i <= f.lastFrame; ++i) longName += longSlots[i];
        }
    } else if (m.msgId == SIS_TEST_UNV_TEXT) {
        const uint32_t kind = m.field(4, 1);
        const sisTestFrame f = sisTestUnvFrame(m, wide[kind]);
        if (f.frame == 0) {
            // A first frame closes the text before it. Until one has been seen, the pieces
            // collected may lack their beginning, so they are cleared without being published.
            if (started[kind]) (kind == 0 ? unvName : slogan) = collecting[kind];
            collecting[kind].clear();
            started[kind] = true;
            wide[kind] = f.encode == 4;
        }
        collecting[f.kind] += textOf(f.chars);
    } else if (m.msgId == SIS_TEST_STATION_MSG) {
        const sisTestFrame f = sisTestStationMsgFrame(m, msgWide);
        if (f.frame == 0) {
            msgWide = f.encode == 4;
            msgCodes.clear();
            // The length counts bytes, and a 16-bit code takes two: a length of 10 means 5 codes.
            msgLength = f.encode == 4 ? f.length / 2 : f.length;
            msgChecksum = f.checksum;
            msgStarted = true;
        }
        // Frames are passed over before the first frame and again after a message is complete,
        // until the next first frame.
        if (!msgStarted) return;
        msgCodes.insert(msgCodes.end(), f.chars.begin(), f.chars.end());
        if (msgCodes.size() >= msgLength) {
            // The last frame may bring more codes than the message has left: with length 7, frames
            // of 4 and 6 codes give 10, cut to 7 before the checksum is taken.
            msgCodes.resize(msgLength);
            stationMsgCodes = msgCodes;
            stationMsg = textOf(msgCodes);
            stationMsgChecksumOk = sisTestMessageChecksum(msgCodes) == msgChecksum;
            ++stationMsgsCompleted;
            msgStarted = false;
        }
    }
}
