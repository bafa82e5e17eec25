// Filling the core input messages of the data link manager from received packets.
#include "coreLink/coreInputMessage.h"

#include <cstring>

#include "hdpLib/hdpPacket.h"
#include "osAbstraction/byteOrder.h"

namespace {
constexpr uint8_t clVersion = 0x10;
constexpr uint8_t rccSource = 8;
constexpr uint8_t easSource = 9;
constexpr uint32_t psdLeadBytes = 12;  // a PSD payload's lead, replaced by its length word

uint32_t roundDown4(uint32_t value) { return value & ~3u; }

// The body area is reused from message to message: the bytes that round a body up to
// the CL length would otherwise carry what an earlier message left there onto the air.
void zeroPadding(uint8_t* body, uint32_t used) { memset(body + used, 0, roundDown4(used + 3) - used); }
}  // namespace

coreInputMessage::coreInputMessage(uint32_t route, uint32_t length, uint32_t clMsg, uint32_t clLen,
                                   uint32_t bodyCapacity)
    : bodyCapacity_(bodyCapacity),
      words_(std::make_unique<uint32_t[]>((EEXPX_MSG_HDR_SIZE + clHeaderBytes + bodyCapacity + 3) / 4)) {
    setHeader(route, length, 0, clMsg, clLen);
}

void coreInputMessage::setHeader(uint32_t route, uint32_t length, uint16_t clSeq, uint32_t clMsg, uint32_t clLen) {
    words_[0] = route;
    words_[1] = length;
    uint8_t* cl = bytes() + EEXPX_MSG_HDR_SIZE;
    cl[0] = clVersion;
    cl[1] = 0;
    storeBe16(cl + 2, clSeq);
    storeBe32(cl + 4, clMsg);
    storeBe32(cl + 8, clLen);
}

int32_t coreInputMessage::fillFromImporterPacket(uint32_t route, hdpPacket& packet) {
    const uint32_t length = packet.getClLen() & 0xFFFFu;
    if (length > bodyCapacity_) return -1;
    setHeader(route, length + clHeaderBytes, packet.getClSeq(), packet.getClMsg(), length);
    if (length > 0) memcpy(bytes() + EEXPX_MSG_HDR_SIZE + clHeaderBytes, packet.getPayload(), length);
    return 0;
}

int32_t coreInputMessage::fillFromPsdPacket(hdpPacket& packet) {
    const uint32_t length = packet.getClLen() & 0xFFFFu;
    const uint8_t source = packet.getTalSrc();
    uint8_t* body = bytes() + EEXPX_MSG_HDR_SIZE + clHeaderBytes;
    if (source == rccSource || source == easSource) {
        if (length > bodyCapacity_) return -1;
        const uint32_t route = source == rccSource ? EEXPX_TO_RCC : EEXPX_TO_EAS;
        ++sequence_;
        setHeader(route, roundDown4(length + 15), static_cast<uint16_t>(sequence_), packet.getClMsg(),
                  roundDown4(length + 3));
        if (length > 0) memcpy(body, packet.getPayload(), length);
        zeroPadding(body, length);
        return 0;
    }
    // A PSD payload shorter than its lead would give a negative length and a copy past
    // the packet: it is dropped instead.
    if (length < psdLeadBytes || length - psdLeadBytes + 4 > bodyCapacity_) return -1;
    ++sequence_;
    setHeader(EEXPX_TO_EXCITER, roundDown4(length + 7), static_cast<uint16_t>(sequence_), EEXPX_MPS_MSG_ID3_PSD_ID,
              roundDown4(length - 5));
    storeHost32(body, length - psdLeadBytes);
    memcpy(body + 4, packet.getPayload() + psdLeadBytes, length - psdLeadBytes);
    zeroPadding(body, length - psdLeadBytes + 4);
    return 0;
}
