// The core input messages the data link manager forwards from its links: one record
// (route word, length word, CL header, body area) refilled from each received packet.
#pragma once

#include <cstdint>
#include <memory>

#include "radioCore/eexpxIo.h"

class hdpPacket;

class coreInputMessage {
public:
    static constexpr uint32_t clHeaderBytes = 12;
    static constexpr uint32_t psdBodyBytes = 1028;
    static constexpr uint32_t importerBodyBytes = 32768;

    // The record as it stands before the first packet: CL version 0x10, RSR and sequence 0.
    coreInputMessage(uint32_t route, uint32_t length, uint32_t clMsg, uint32_t clLen, uint32_t bodyCapacity);

    // Admin (route 1) or importer data (route 0): the packet's CL sequence, id and payload.
    // -1 when the payload does not fit the body area; the record is then unchanged.
    int32_t fillFromImporterPacket(uint32_t route, hdpPacket& packet);
    // A datagram of the PSD port, told apart by its TAL source (8 RCC, 9 EAS, else PSD);
    // the sequence counter counts every message filled. -1 when the payload does not fit
    // the body area or a PSD payload is shorter than its 12-byte lead; nothing changes then.
    int32_t fillFromPsdPacket(hdpPacket& packet);

    const EEXPX_MSG_t* record() const { return reinterpret_cast<const EEXPX_MSG_t*>(words_.get()); }
    const uint8_t* clHeader() const { return bytes() + EEXPX_MSG_HDR_SIZE; }
    const uint8_t* body() const { return clHeader() + clHeaderBytes; }
    uint32_t sequence() const { return sequence_; }

private:
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(words_.get()); }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words_.get()); }
    void setHeader(uint32_t route, uint32_t length, uint16_t clSeq, uint32_t clMsg, uint32_t clLen);

    uint32_t bodyCapacity_;
    std::unique_ptr<uint32_t[]> words_;  // word-aligned, as the core takes its records
    uint32_t sequence_ = 0;              // CL sequence of the PSD port's messages
};
