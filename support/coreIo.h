// Core IO structures for tests, fuzz targets and benchmarks: a builder that packs input
// records with their route word, length, CL header and padding, an output area, a reader
// that walks the records, and a valid INIT image. Written field by field, independent of
// the core's own packet layer. Header-only so that programs outside the test library use
// it too.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "osAbstraction/byteOrder.h"
#include "radioCore/eexpxIo.h"

// A CL packet: the 12-byte big-endian header, then the body.
inline std::vector<uint8_t> clPacket(uint32_t msgId, const std::vector<uint8_t>& body, uint16_t seq = 0,
                                     uint8_t rsr = 0) {
    const uint32_t len = static_cast<uint32_t>(body.size());
    std::vector<uint8_t> packet(12 + body.size());
    packet[0] = 0x10;
    packet[1] = rsr;
    storeBe16(&packet[2], seq);
    storeBe32(&packet[4], msgId);
    storeBe32(&packet[8], len);
    if (len) memcpy(packet.data() + 12, body.data(), len);
    return packet;
}

// Storage for one IO structure of exactly the bytes it claims, so that a sanitizer sees
// any read past them. Padding and unwritten bytes hold 0xEE.
class coreIoArea {
public:
    explicit coreIoArea(size_t bytes) : words_((bytes + 3) / 4), data_(new uint32_t[words_]) { poison(); }
    void poison() { memset(data_.get(), 0xEE, words_ * 4); }
    EEXPX_IO_t* io() { return reinterpret_cast<EEXPX_IO_t*>(data_.get()); }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(data_.get()); }
    size_t size() const { return words_ * 4; }

private:
    size_t words_;
    std::unique_ptr<uint32_t[]> data_;
};

// The caller's output area of the core: 100000 bytes.
class coreOutputArea : public coreIoArea {
public:
    coreOutputArea() : coreIoArea(EEXPX_MAX_IO_BYTES) {}
};

class coreIoBuilder {
public:
    explicit coreIoBuilder(uint32_t handle = 1) : handle_(handle) {}

    // A message with a well-formed CL header.
    coreIoBuilder& add(uint32_t outputTo, uint32_t msgId, const std::vector<uint8_t>& body = {},
                       uint16_t seq = 0, uint8_t rsr = 0) {
        const std::vector<uint8_t> packet = clPacket(msgId, body, seq, rsr);
        return addPacket(outputTo, packet, static_cast<uint32_t>(packet.size()));
    }
    // A record of any packet bytes, its msgLen word as given.
    coreIoBuilder& addPacket(uint32_t outputTo, const std::vector<uint8_t>& packet, uint32_t msgLen) {
        const size_t at = messages_.size();
        const size_t padded = (packet.size() + 8 + 3) & ~size_t{3};
        messages_.resize(at + padded, 0xEE);
        memcpy(messages_.data() + at, &outputTo, 4);
        memcpy(messages_.data() + at + 4, &msgLen, 4);
        memcpy(messages_.data() + at + 8, packet.data(), packet.size());
        ++numMsg_;
        return *this;
    }
    // Header words other than the records imply; bLen never exceeds the bytes stored.
    coreIoBuilder& setHandle(uint32_t handle) { handle_ = handle; return *this; }
    coreIoBuilder& setNumMsg(uint32_t numMsg) { numMsg_ = numMsg; return *this; }
    coreIoBuilder& setBLen(uint32_t bLen) { bLen_ = bLen; bLenSet_ = true; return *this; }

    uint32_t bLen() const { return bLenSet_ ? bLen_ : static_cast<uint32_t>(messages_.size()); }

    // Builds the structure into storage of exactly 12 + bLen bytes (rounded to a word).
    EEXPX_IO_t* io() {
        const uint32_t length = bLen();
        area_ = std::make_unique<coreIoArea>(EEXPX_IO_HDR_SIZE + length);
        EEXPX_IO_t* io = area_->io();
        io->numMsg = numMsg_;
        io->bLen = length;
        io->handle = handle_;
        const size_t stored = length < messages_.size() ? length : messages_.size();
        if (stored) memcpy(area_->bytes() + EEXPX_IO_HDR_SIZE, messages_.data(), stored);
        return io;
    }

private:
    std::vector<uint8_t> messages_;
    uint32_t numMsg_ = 0;
    uint32_t handle_;
    uint32_t bLen_ = 0;
    bool bLenSet_ = false;
    std::unique_ptr<coreIoArea> area_;
};

// One record with a well-formed CL header, word-aligned, as putMsg and putInputMsg take it.
class coreRecord {
public:
    coreRecord(uint32_t outputTo, uint32_t msgId, const std::vector<uint8_t>& body = {}) {
        builder_.add(outputTo, msgId, body);
        io_ = builder_.io();
    }
    const EEXPX_MSG_t* msg() const { return reinterpret_cast<const EEXPX_MSG_t*>(eexpxMessages(io_)); }

private:
    coreIoBuilder builder_;
    EEXPX_IO_t* io_;
};

// One record of an IO structure, its CL header unpacked.
struct coreMsg {
    uint32_t outputTo;
    uint32_t msgLen;
    uint8_t ver;
    uint8_t rsr;
    uint16_t seq;
    uint32_t msgId;
    uint32_t len;
    std::vector<uint8_t> body;
};

// Walks the records; false (with what was read so far) when a record does not lie within
// bLen or its CL length disagrees with its msgLen.
inline bool readCoreMessages(const EEXPX_IO_t* io, std::vector<coreMsg>* messages) {
    messages->clear();
    const uint8_t* base = reinterpret_cast<const uint8_t*>(io) + EEXPX_IO_HDR_SIZE;
    uint64_t offset = 0;
    for (uint32_t i = 0; i < io->numMsg; ++i) {
        if (offset + 8 > io->bLen) return false;
        coreMsg m{};
        memcpy(&m.outputTo, base + offset, 4);
        memcpy(&m.msgLen, base + offset + 4, 4);
        if (m.msgLen < 12 || offset + 8 + m.msgLen > io->bLen) return false;
        const uint8_t* p = base + offset + 8;
        m.ver = p[0];
        m.rsr = p[1];
        m.seq = loadBe16(p + 2);
        m.msgId = loadBe32(p + 4);
        m.len = loadBe32(p + 8);
        if (m.len != m.msgLen - 12) return false;
        m.body.assign(p + 12, p + m.msgLen);
        messages->push_back(std::move(m));
        offset += (uint64_t{m.msgLen} + 8 + 3) & ~uint64_t{3};
    }
    return offset <= io->bLen;
}

// The error message's body.
struct coreErrorMsg {
    uint32_t code;
    std::string text;
};
inline coreErrorMsg errorOf(const coreMsg& m) {
    coreErrorMsg e{0, {}};
    if (m.body.size() < 4) return e;
    memcpy(&e.code, m.body.data(), 4);
    const char* text = reinterpret_cast<const char*>(m.body.data() + 4);
    e.text.assign(text, strnlen(text, m.body.size() - 4));
    return e;
}

// The 852-byte INIT image, by default a valid FM hybrid set-up: configuration 1, strobes
// of 2048 samples from strobe messages, GPS-locked time 2008 day 203 16:10:14, the
// multiplexer's default allocation, a complete station identity and schedule, and the
// fixed bytes the exporter writes itself.
class coreInitImage {
public:
    // Offsets in the image.
    static constexpr uint32_t CORE = 0, SMX = 48, SIS = 156, MPS = 824;
    static constexpr uint32_t CORE_CFG = CORE + 0, CORE_XFER = CORE + 4, CORE_STROBE_LOCKED = CORE + 8,
                              CORE_PER_STROBE = CORE + 12, CORE_LOG = CORE + 16, CORE_TIME = CORE + 20,
                              CORE_GPS_LOCKED = CORE + 44;
    static constexpr uint32_t SMX_ACT = SMX + 0, SMX_CFG = SMX + 12, SMX_DELAY = SMX + 100,
                              SMX_LOG = SMX + 104;
    static constexpr uint32_t SIS_COUNTRY = SIS + 0, SIS_FCC = SIS + 4, SIS_SHORT_APPEND = SIS + 8,
                              SIS_SHORT_NAME = SIS + 12, SIS_UNV_APPEND = SIS + 20,
                              SIS_UNV_ENCODE = SIS + 24, SIS_UNV_NAME = SIS + 28, SIS_LONG = SIS + 44,
                              SIS_SLOGAN_BOTH = SIS + 140, SIS_SLOGAN_ENCODE = SIS + 144,
                              SIS_SLOGAN = SIS + 148, SIS_MSG_PRIORITY = SIS + 248,
                              SIS_MSG_ENCODE = SIS + 252, SIS_MSG = SIS + 256, SIS_SCHEDULE = SIS + 452,
                              SIS_LOG = SIS + 644, SIS_ID_BLOCK = SIS + 648, SIS_EAS_BLOCKS = SIS + 664;
    static constexpr uint32_t MPS_PROG_TYPE = MPS + 0, MPS_PROC_INFO = MPS + 4, MPS_ANALOG_SRC = MPS + 8,
                              MPS_DECODE = MPS + 12, MPS_CORE = MPS + 16, MPS_ENH = MPS + 20,
                              MPS_LOG = MPS + 24;
    static constexpr uint32_t SIZE = 852;

    coreInitImage() : bytes(SIZE, 0) {
        u32(CORE_CFG, 1).u32(CORE_XFER, 2048).byte(CORE_STROBE_LOCKED, 0).u32(CORE_PER_STROBE, 2048);
        const uint32_t time[6] = {2008, 203, 16, 10, 14, 0};
        for (int i = 0; i < 6; ++i) u32(CORE_TIME + 4 * i, time[i]);
        byte(CORE_GPS_LOCKED, 1);
        u32(SMX_DELAY, 1);
        byte(SIS_COUNTRY, 'U').byte(SIS_COUNTRY + 1, 'S').u32(SIS_FCC, 0x1234).text(SIS_SHORT_NAME, 8, "WXYZ");
        text(SIS_UNV_NAME, 16, "WXYZ-FM").text(SIS_LONG, 96, "Zovaravu Radio");
        byte(SIS_SLOGAN_BOTH, 1).text(SIS_SLOGAN, 100, "The sound of the valley");
        text(SIS_MSG, 196, "Welcome");
        for (uint32_t block = 0; block < 16; ++block) {
            const uint32_t entry = SIS_SCHEDULE + 12 * block;
            u32(entry, 1).u32(entry + 4, block % 2 ? 3 : 0).u32(entry + 8, 0xFFFFFFFFu);
        }
        const uint8_t idBlock[14] = {0, 7, 4, 4, 0, 1, 3, 0, 8, 1, 71, 71, 0, 1};
        memcpy(bytes.data() + SIS_ID_BLOCK, idBlock, sizeof idBlock);
        u32(SIS_EAS_BLOCKS, 10);
        u32(MPS_ANALOG_SRC, 4).u32(MPS_CORE, 2);
    }

    coreInitImage& u32(uint32_t offset, uint32_t value) {
        memcpy(bytes.data() + offset, &value, 4);
        return *this;
    }
    coreInitImage& byte(uint32_t offset, uint8_t value) {
        bytes[offset] = value;
        return *this;
    }
    // A NUL-terminated text in a field of `size` bytes; the rest of the field is cleared.
    coreInitImage& text(uint32_t offset, uint32_t size, const char* value) {
        memset(bytes.data() + offset, 0, size);
        memcpy(bytes.data() + offset, value, strnlen(value, size - 1));
        return *this;
    }

    std::vector<uint8_t> bytes;
};
