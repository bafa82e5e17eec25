// PSD framing: the FCS table is built at compile time from the reflected polynomial.
#include "radioCore/psdHdlc.h"

#include <array>

namespace {

// Builds PSD frames: psdHdlcFrame checks the description, works out the space needed and only then
// lets frameWriter put out the flag, the header fields, the payload and the FCS. The writer runs
// the FCS over the bytes before they are escaped, so the checksum does not depend on the stuffing.
// The table computed here gives psdFcsUpdate one lookup per byte in place of eight shift steps.
constexpr std::array<uint16_t, 256> makeFcsTable() {
    std::array<uint16_t, 256> table{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t v = b;
        for (int bit = 0; bit < 8; ++bit) v = (v & 1) ? (v >> 1) ^ 0x8408u : v >> 1;
        table[b] = static_cast<uint16_t>(v);
    }
    return table;
}
constexpr std::array<uint16_t, 256> fcsTable = makeFcsTable();
static_assert(fcsTable[1] == 0x1189 && fcsTable[255] == 0x0F78, "the RFC 1662 table");

// Fields after the protocol byte, each with the FCS over its plain bytes.
class frameWriter {
public:
    explicit frameWriter(uint8_t* out) : out_(out) {}
    // Only for bytes known to differ from the flag and escape bytes, since nothing is escaped
    // here.
    void plain(uint8_t byte) {
        fcs_ = psdFcsUpdate(fcs_, &byte, 1);
        out_[used_++] = byte;
    }
    void escaped(const uint8_t* bytes, uint32_t length) {
        fcs_ = psdFcsUpdate(fcs_, bytes, length);
        used_ += psdEscapeCopy(bytes, length, out_ + used_);
    }
    void flag() { out_[used_++] = PSD_FLAG; }
    // Sends the complement of the FCS, low byte first, and escapes it like the payload. It has to
    // come last, as bytes written later would not be covered.
    void fcs() {
        const uint16_t value = static_cast<uint16_t>(~fcs_);
        const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
        used_ += psdEscapeCopy(bytes, 2, out_ + used_);
    }
    uint32_t used() const { return used_; }

private:
    uint8_t* out_;
    uint32_t used_ = 0;
    uint16_t fcs_ = PSD_FCS_INIT;
};

}  // namespace

uint32_t psdHdlcFrame(const psdFrame_t& frame, uint8_t* out, uint32_t capacity) {
    const bool ext = frame.protocol == PSD_PROTOCOL_EXT;
    if (frame.dataLen < 0 || (ext && frame.extLen > PSD_EXT_DATA_BYTES)) return 0;
    const uint8_t port[2] = {static_cast<uint8_t>(frame.port), static_cast<uint8_t>(frame.port >> 8)};
    const uint8_t seq[2] = {static_cast<uint8_t>(frame.seq), static_cast<uint8_t>(frame.seq >> 8)};
    const auto dataLen = static_cast<uint32_t>(frame.dataLen);
    // The FCS is escaped too: counted at its worst.
    uint64_t needed = 2 + psdEscapedLength(port, 2) + psdEscapedLength(seq, 2) +
                      psdEscapedLength(frame.data, dataLen) + 4;
    if (ext) needed += 1 + psdEscapedLength(&frame.extByte, 1) + psdEscapedLength(frame.extData, frame.extLen);
    // Tested before the first write, so out is untouched when 0 is returned.
    if (needed > capacity) return 0;

    frameWriter writer(out);
    writer.flag();
    writer.plain(static_cast<uint8_t>(frame.protocol));
    if (ext) {
        // The count includes extByte; with extLen at most 34 it is at most 35 and never needs
        // escaping.
        writer.plain(static_cast<uint8_t>(frame.extLen + 1));
        writer.escaped(&frame.extByte, 1);
        writer.escaped(frame.extData, frame.extLen);
    }
    writer.escaped(port, 2);
    writer.escaped(seq, 2);
    writer.escaped(frame.data, dataLen);
    writer.fcs();
    return writer.used();
}

bool psdNeedsEscape(uint8_t byte) { return byte == PSD_FLAG || byte == PSD_ESCAPE; }

// 0x7E becomes 0x7D 0x5E and 0x7D becomes 0x7D 0x5D, so dest may need twice length bytes.
uint32_t psdEscapeCopy(const uint8_t* src, uint32_t length, uint8_t* dest) {
    uint32_t written = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (psdNeedsEscape(src[i])) {
            dest[written++] = PSD_ESCAPE;
            dest[written++] = static_cast<uint8_t>(src[i] ^ PSD_ESCAPE_XOR);
        } else {
            dest[written++] = src[i];
        }
    }
    return written;
}

uint32_t psdEscapedLength(const uint8_t* data, uint32_t length) {
    uint32_t escaped = length;
    for (uint32_t i = 0; i < length; ++i) escaped += psdNeedsEscape(data[i]) ? 1u : 0u;
    return escaped;
}

// The result can be passed in again as fcs, so a frame summed field by field gives the same value
// as in one run.
uint16_t psdFcsUpdate(uint16_t fcs, const uint8_t* data, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) fcs = static_cast<uint16_t>((fcs >> 8) ^ fcsTable[(fcs ^ data[i]) & 0xFF]);
    return fcs;
}
