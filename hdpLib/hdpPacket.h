// One framed link packet (AFL, TAL and CL headers, payload, CRC-16) in a buffer of its
// own: the incremental receive parser, the builders for outgoing packets and the field
// accessors. A packet has no lock; it belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "services/crc.h"
#include "services/trace.h"

struct sockObject;

// Fixed sizes and values of the wire format.
constexpr uint32_t hdpAflSize = 10;
constexpr uint32_t hdpTalSize = 4;
constexpr uint32_t hdpClSize = 12;
constexpr uint32_t hdpCrcSize = 2;
constexpr uint32_t hdpMaxOptions = 31;
// The parser reads CL LEN's low 16 bits, so no packet it completes is longer than this.
constexpr uint32_t hdpMaxPacketBytes = hdpAflSize + hdpTalSize + hdpMaxOptions + hdpClSize + 0xFFFF + hdpCrcSize;
constexpr uint8_t hdpSync0 = 0x41;  // 'A'
constexpr uint8_t hdpSync1 = 0x46;  // 'F'
constexpr uint8_t hdpArPlain = 0x10;
constexpr uint8_t hdpArCrcBit = 0x80;
constexpr uint8_t hdpPtValue = 0x69;
constexpr uint8_t hdpVersion = 0x10;

// Endpoints carried in SRC and DST.
constexpr uint8_t hdpEndpointLinkControl = 0;
constexpr uint8_t hdpEndpointExciterData = 3;
constexpr uint8_t hdpEndpointHostControl = 4;
constexpr uint8_t hdpEndpointCore = 5;
constexpr uint8_t hdpEndpointImporterAdmin = 6;
constexpr uint8_t hdpEndpointImporterData = 7;
constexpr uint8_t hdpEndpointRcc = 8;
constexpr uint8_t hdpEndpointEas = 9;

// How long a send waits for a peer that takes nothing: before the packet's first byte,
// by default; once a packet is begun, always (half a packet would put the stream out of
// step, so the connection is closed after that).
constexpr int32_t hdpSendDeadlineMs = 2000;
// sendHdpPacket's answer when nothing could be sent for now (a full send buffer, EINTR,
// EAGAIN, ENOBUFS): nothing of the packet went out and the connection stays open.
constexpr int32_t hdpSendBusy = -2;

class hdpPacket {
public:
    // Parser states.
    enum : int32_t {
        rxIdle = 0,
        rxSearching = 1,    // after a bad sync byte
        rxSync0 = 2,        // 'A' seen
        rxAfl = 3,          // rest of the AFL header
        rxTal = 4,          // TAL header
        rxOptions = 5,      // TAL option bytes
        rxCl = 6,           // CL header
        rxPayload = 7,      // payload
        rxCrc = 8,          // CRC field
        rxComplete = 9,
    };

    explicit hdpPacket(int32_t capacity);
    hdpPacket(const hdpPacket&) = delete;
    hdpPacket& operator=(const hdpPacket&) = delete;

    void resetHdpPacket();

    // Where the reader must put the next bytes and how many: 0, or -1 for a broken state.
    int32_t reqHdpData(uint8_t** where, int32_t* length);
    // The reader placed n bytes where asked: 0, -5 for more than asked (nothing changes),
    // -1 for a broken state.
    int32_t newHdpData(int32_t n);
    bool isRxComplete() const { return rxState_ == rxComplete; }
    // Part of a packet has been read and the rest is awaited.
    bool isRxPartial() const { return rxState_ >= rxSync0 && rxState_ < rxComplete; }
    bool checkHdpCrc();
    // How a packet's first bytes lie against the packet's own lengths: AFL LEN must agree
    // with MLN and CL LEN (as the parser reads them) wherever they can be read. AR, PT and
    // version bytes play no part; the parser does not check them either.
    enum class bytesFit {
        notAPacket,        // no sync bytes
        insideAPart,       // ends where the parser still wants more of a part, or short of the AFL header
        atAPart,           // ends where the parser asks for its next part
        whole,             // the packet, to its last byte
        beyondItsLengths,  // reaches past the packet, or its lengths disagree
    };
    static bytesFit fitOf(const uint8_t* bytes, size_t length);
    // Whether the datagram begins a packet: its own lengths make it one whole, or it holds a
    // packet's first parts, and it cannot be the rest that the waiting packet (if any) still
    // wants. Where the lengths allow both, the bytes decide: a TAL or CL version other than
    // the one senders write, or a check word that fails where AR asks for one, rules a
    // reading out, and a check word that checks confirms it. A reader of datagrams takes as
    // a packet only what this takes as a start, so a sender's next packet and the rest of
    // its last one are told apart by one rule.
    static bool beginsPacket(const uint8_t* bytes, size_t length, const hdpPacket* waiting = nullptr);
    // Whether this partial packet can take the bytes as its rest, or as its next parts:
    // joined to what it holds they end where the parser asks for a next part, or with the
    // packet, and agree with its lengths.
    bool takesAsRest(const uint8_t* bytes, size_t length) const;

    // Wraps a core message (CL header and body, length bytes) into a complete packet
    // from the core to the exciter: 0, or -1 when the length is not exactly 12 + CL LEN.
    int32_t populateFromBufferCl(const uint8_t* clBuffer, uint32_t length);
    // An empty frame for a payload of payloadSize bytes and optionLength option bytes.
    void resizeHdpBuffer(uint32_t payloadSize, uint32_t optionLength);
    void fillHdpCrc();
    // Writes the whole packet: 0; hdpSendBusy when the socket could take none of it within
    // roomWaitMs (the connection stays open, so the caller may try again); -1 after
    // closing the connection when it failed or stalled in the middle of the packet.
    int32_t sendHdpPacket(sockObject* socket, int32_t roomWaitMs = hdpSendDeadlineMs);
    void dumpHdpPacket(int32_t payloadBytes);

    uint32_t getAflLen() const;
    void setAflLen(uint32_t value);
    uint16_t getAflSeq() const;
    void setAflSeq(uint16_t value);
    uint8_t getAflAr() const;
    void setAflAr(uint8_t value);
    uint8_t getAflPt() const;
    void setAflPt(uint8_t value);
    uint8_t getTalVer() const;
    void setTalVer(uint8_t value);
    uint8_t getTalMtp() const;
    void setTalMtp(uint8_t value);
    uint8_t getTalMln() const;
    void setTalMln(uint8_t value);
    uint8_t getTalSrc() const;
    void setTalSrc(uint8_t value);
    uint8_t getTalDst() const;
    void setTalDst(uint8_t value);
    uint8_t getClVer() const;
    void setClVer(uint8_t value);
    uint8_t getClRsr() const;
    void setClRsr(uint8_t value);
    uint16_t getClSeq() const;
    void setClSeq(uint16_t value);
    uint32_t getClMsg() const;
    void setClMsg(uint32_t value);
    uint32_t getClLen() const;  // low 16 bits
    void setClLen(uint32_t value);
    uint16_t getCrcField() const;
    void setCrcField(uint16_t value);
    uint8_t* getPayload();
    uint8_t* getPacketStart() { return buffer_.data(); }
    uint32_t getPacketLength() const { return getAflLen() + 12; }
    void setRxComplete() { rxState_ = rxComplete; }

    int32_t rxState() const { return rxState_; }
    int32_t capacity() const { return static_cast<int32_t>(buffer_.size()); }
    int32_t neededSize() const { return neededSize_; }
    traceLevel* getTraceLevel() const { return pTraceLevel_; }
    void setTraceLevel(traceLevel* level) { pTraceLevel_ = level ? level : &ownTraceLevel_; }
    // The opening of the core whose output the packet carries, counted from 1; 0 for a
    // packet no core opening marked. Never on the wire.
    uint32_t coreGeneration() const { return coreGeneration_; }
    void setCoreGeneration(uint32_t generation) { coreGeneration_ = generation; }
    // When the packet reached the exciter link's send queue (monotonic microseconds); 0 for
    // one that did not. Never on the wire.
    int64_t queuedUs() const { return queuedUs_; }
    void setQueuedUs(int64_t microseconds) { queuedUs_ = microseconds; }

private:
    static constexpr size_t none = SIZE_MAX;  // a header not placed yet

    uint8_t* at(size_t offset) { return offset == none ? nullptr : buffer_.data() + offset; }
    const uint8_t* at(size_t offset) const { return offset == none ? nullptr : buffer_.data() + offset; }
    void restartParser();
    void placeClAndPayload();
    void growForPayload();
    // Ones' complement of the CRC-16 over the bytes from sync 0 up to the CRC field.
    uint16_t computeCrc();
    void closeConnection(sockObject* socket);

    traceLevel ownTraceLevel_{0};
    traceLevel* pTraceLevel_ = &ownTraceLevel_;
    int32_t rxState_ = rxIdle;
    uint32_t coreGeneration_ = 0;
    int64_t queuedUs_ = 0;
    int32_t requested_ = 0;
    int32_t neededSize_ = 0;
    size_t cursor_ = 0;
    std::vector<uint8_t> buffer_;
    crcObject crc_;
    size_t afl_ = none;
    size_t tal_ = none;
    size_t options_ = none;
    size_t cl_ = none;
    size_t crcField_ = none;
    size_t payload_ = none;
};
