// Audio transport PDU assembly. While a PDU fills, its packets sit at the start of the
// body; the assembly moves them behind locators, header expansion and PSD, then writes the
// control word, the locators and the parity.
#include "radioCore/xprtasm.h"

#include <algorithm>
#include <cstring>

#include "radioCore/coreTrace.h"
#include "radioCore/hdrCrc.h"
#include "radioCore/rscom.h"

namespace {

// Packs encoded audio packets into transport PDUs and carries the unfinished end of a packet from
// one PDU into the next. The xprtasm_t record holds what lives between calls: capacities, packet
// lengths, the carried rest, sequence numbers and the running rate deviation. newPdu resets the
// per-PDU part, insertPartial and addPacket fill the body through the same helpers for room, CRC
// and rate accounting, and assemblePdu turns the body into the final layout. The Reed-Solomon
// state is shared by all records and must be opened before the first assembly.
constexpr char coreTraceSource[] = "xprtasm";

// The process-wide Reed-Solomon state, set up once and only read afterwards.
rsState_t rsState;
// Turns true only after rscom_init succeeds, so a failed openRs can be tried again.
bool rsReady = false;

// Rounds up to whole bytes: three 12-bit locators take 36 bits, so (36 + 7) / 8 = 5 bytes.
int32_t locBytes(const xprtasm_t* xprt, int32_t numPkts) { return (numPkts * xprt->locatorBits + 7) / 8; }

uint8_t packetCrc(const uint8_t* bytes, uint32_t length) {
    uint32_t crc = 0;
    hdr_crc_calc(8, bytes, length, &crc);
    return static_cast<uint8_t>(crc >> 24);
}

// Bytes by which the current packet's room shrinks to bring an accumulated excess of
// audio bytes back toward the nominal rate.
int32_t rateAdjust(const xprtasm_t* xprt) {
    const int32_t accum = xprt->audioDeviationFromNomAccum;
    // An excess of up to two average packets is left alone. With 3300 nominal bytes and 33
    // packets, 200 returns 0 while 201 returns all 201. nomPkts must not be zero.
    return accum > 2 * (xprt->nominalAudioBytes / xprt->nomPkts) ? accum : 0;
}

// Room for the current packet when it does not fit whole; the adjustment gives way byte
// by byte while there would be no room at all.
int32_t roomLeft(const xprtasm_t* xprt, int32_t* adjust) {
    // Counts payload bytes only: the locators for one more packet and the final 1 for its CRC byte
    // are already taken off. The result can be negative.
    int32_t room = xprt->bodyCapacity - *adjust - xprt->bodyBytes - locBytes(xprt, xprt->ruqInfo.curPktsInPdu + 1) - 1;
    if (room < 1 && *adjust > 0) {
        // Gives back just enough to reach one byte: room -3 with adjust 10 becomes room 1 and
        // adjust 6. With adjust 2 the room only reaches -1 and adjust ends at 0.
        const int32_t given = std::min(1 - room, *adjust);
        room += given;
        *adjust -= given;
    }
    return room;
}

// Full means that the packet limit is reached or that another packet could not carry even one
// payload byte. With capacity 100, 12-bit locators and two packets in 94 bytes, 5 + 94 + 1 = 100
// is full; at 93 one byte would still fit.
bool bodyFull(const xprtasm_t* xprt) {
    const int32_t packets = xprt->ruqInfo.curPktsInPdu;
    return static_cast<uint32_t>(packets) >= xprtasm_maxPkts(xprt) ||
           xprt->bodyCapacity <= locBytes(xprt, packets + 1) + xprt->bodyBytes + 1;
}

// Appends length bytes and their CRC byte to the body as the next packet.
void placePacket(xprtasm_t* xprt, uint8_t* pdu, const uint8_t* bytes, uint32_t length) {
    // The caller must have checked the room and the packet limit, since nothing is checked here. A
    // first packet of 100 bytes puts its CRC at pdu[114] and sets bodyBytes and pktLen[0] to 101.
    uint8_t* at = pdu + XPRTASM_HDR_BYTES + xprt->bodyBytes;
    if (length) memmove(at, bytes, length);  // an empty packet may come without bytes
    at[length] = packetCrc(at, length);
    xprt->bodyBytes = static_cast<uint16_t>(xprt->bodyBytes + length + 1);
    xprt->pktLen[xprt->ruqInfo.curPktsInPdu] = static_cast<uint16_t>(length + 1);
    xprt->ruqInfo.curPktsInPdu += 1;
}

void closePdu(xprtasm_t* xprt, int32_t adjust) {
    const int32_t packets = xprt->ruqInfo.curPktsInPdu;
    // Provisional size with the whole ancillary room counted; assemblePdu replaces it with the
    // bytes it wrote.
    xprt->pduUsed = static_cast<uint16_t>(xprt->bodyBytes + locBytes(xprt, packets) + xprt->ancCapacity +
                                          static_cast<int32_t>(XPRTASM_HDR_BYTES));
    // Packets are subtracted because bodyBytes includes one CRC byte for each. Adding adjust
    // cancels what settleAdjust took off, so held-back bytes count once: an excess of 300 is
    // settled to 0, and sending 3000 bytes against a nominal 3300 gives 0 + 3000 + 300 - 3300 = 0.
    xprt->audioDeviationFromNomAccum += xprt->bodyBytes + adjust - packets - xprt->nominalAudioBytes;
    CORE_TRACE(CORE_LOG_DEBUG, "audioDeviationFromNomAccum = %d", static_cast<int>(xprt->audioDeviationFromNomAccum));
}

// The bytes the adjustment held back are not sent: the excess they stood for is settled.
void settleAdjust(xprtasm_t* xprt, int32_t adjust) {
    if (adjust == 0) return;
    CORE_TRACE(CORE_LOG_INFO, "%s %d %s", "Recovering to nominal rate for PDU audio bytes;", static_cast<int>(adjust),
               "compressed audio bytes not being sent");
    xprt->audioDeviationFromNomAccum -= adjust;
}

void traceDiscard(const char* reason) {
    CORE_TRACE(CORE_LOG_ERROR, "Compressed audio packet is being discarded %s", reason);
}
constexpr char noRoomLeft[] = "because there are no bytes left in PDU";

bool refuseStreamId(const xprtasm_t* xprt) {
    if (xprt->ruqInfo.streamId < 2) return false;
    CORE_TRACE(CORE_LOG_ERROR, "Invalid Stream ID (= %d) in header", static_cast<int>(xprt->ruqInfo.streamId));
    return true;
}

// Computes the adjustment of the current packet, with its traces.
int32_t startPacket(const xprtasm_t* xprt, uint32_t length, int32_t* needed) {
    *needed = locBytes(xprt, xprt->ruqInfo.curPktsInPdu + 1) + static_cast<int32_t>(length) + xprt->bodyBytes + 1;
    const int32_t adjust = rateAdjust(xprt);
    CORE_TRACE(CORE_LOG_DEBUG, "deviation accum = %d, deviationAdjust = %d",
               static_cast<int>(xprt->audioDeviationFromNomAccum), static_cast<int>(adjust));
    return adjust;
}

// The control word's fields in wire order, lowest bits first, with their widths.
struct controlField {
    const char* name;
    uint8_t ruqInfo_t::*value;
    uint32_t bits;
};
// The row order is the wire layout: moving a row or changing a width shifts the fields behind it.
// The widths add up to 48 bits.
constexpr controlField controlWord[] = {
    {"codecMode", &ruqInfo_t::codecMode, 4},
    {"streamId", &ruqInfo_t::streamId, 2},
    {"pduSeqNo", &ruqInfo_t::pduSeqNo, 3},
    {"blendCtrl", &ruqInfo_t::blendCtrl, 2},
    {"preDecodeDly", &ruqInfo_t::preDecodeDly, 5},
    {"postDecodeDly", &ruqInfo_t::postDecodeDly, 6},
    {"latency", &ruqInfo_t::latency, 3},
    {"firstPartialPktFlag", &ruqInfo_t::firstPartialPktFlag, 1},
    {"lastPartialPktFlag", &ruqInfo_t::lastPartialPktFlag, 1},
    {"firstPktSeqNo", &ruqInfo_t::firstPktSeqNo, 6},
    {"curPktsInPdu", &ruqInfo_t::curPktsInPdu, 6},
    {"HefFlag", &ruqInfo_t::HefFlag, 1},
    {"ancDataLoc", &ruqInfo_t::ancDataLoc, 8},
};
constexpr uint32_t CONTROL_WORD_BYTES = 6;
constexpr uint32_t controlWordBits() {
    uint32_t bits = 0;
    for (const controlField& field : controlWord) bits += field.bits;
    return bits;
}
static_assert(controlWordBits() == 8 * CONTROL_WORD_BYTES, "the control word fills its six bytes");

void writeControlWord(const ruqInfo_t& info, uint8_t* at) {
    uint64_t word = 0;
    uint32_t shift = 0;
    for (const controlField& field : controlWord) {
        const uint32_t value = info.*field.value;
        CORE_TRACE(CORE_LOG_DEBUG, "XPRTASM: %s = %d", field.name, static_cast<int>(value));
        // The mask keeps an oversized value from spilling into the next field. codecMode 1,
        // streamId 1 and pduSeqNo 2 give 1 + 16 + 128 = 0x91 in the first byte.
        word |= uint64_t{value & ((1u << field.bits) - 1)} << shift;
        shift += field.bits;
    }
    for (uint32_t i = 0; i < CONTROL_WORD_BYTES; ++i) at[i] = static_cast<uint8_t>(word >> (8 * i));
}

// Locator i is the offset of packet i's CRC byte: 16 bits low byte first, or 12 bits
// packed in pairs into three bytes.
void writeLocators(const xprtasm_t* xprt, uint8_t* at) {
    // Starting from the last byte before the first packet makes each added length land on that
    // packet's CRC byte: from 29, lengths 101 and 51 give 130 and 181.
    uint32_t locator = xprt->ruqInfo.ancDataLoc;
    CORE_TRACE(CORE_LOG_DEBUG, "XPRTASM: Locator value (initial) = %d", static_cast<int>(locator));
    for (uint32_t i = 0; i < xprt->ruqInfo.curPktsInPdu; ++i) {
        CORE_TRACE(CORE_LOG_DEBUG, "XPRTASM: Packet %d length = %d", static_cast<int>(i),
                   static_cast<int>(xprt->pktLen[i]));
        locator += xprt->pktLen[i];
        if (xprt->locatorBits == 16) {
            at[2 * i] = static_cast<uint8_t>(locator);
            at[2 * i + 1] = static_cast<uint8_t>(locator >> 8);
            continue;
        }
        uint8_t* pair = at + 3 * (i / 2);
        if (i % 2 == 0) {
            CORE_TRACE(CORE_LOG_DEBUG, "XPRTASM: Locator value (even) = %d", static_cast<int>(locator));
            pair[0] = static_cast<uint8_t>(locator);
            // This assignment also clears the high nibble, which may still hold old body data,
            // before the odd locator is ORed into it. 0x123 and 0x456 become 0x23, 0x61, 0x45.
            pair[1] = static_cast<uint8_t>((locator >> 8) & 0x0F);
        } else {
            CORE_TRACE(CORE_LOG_DEBUG, "XPRTASM: Locator value (odd) = %d", static_cast<int>(locator));
            pair[1] = static_cast<uint8_t>(pair[1] | ((locator & 0x0F) << 4));
            pair[2] = static_cast<uint8_t>(locator >> 4);
        }
    }
    CORE_TRACE(CORE_LOG_DEBUG, "XPRTASM: Locator bytes = %d",
               static_cast<int>(locBytes(xprt, xprt->ruqInfo.curPktsInPdu)));
}

}  // namespace

uint32_t xprtasm_maxPkts(const xprtasm_t* xprt) {
    // 33 nominal packets and latency 4 allow 41; latency 7 would also give 47, the cap that
    // matches the length of pktLen.
    return std::min<uint32_t>(2u * xprt->ruqInfo.latency + xprt->nomPkts, XPRTASM_MAX_PKTS);
}

uint32_t xprtasm_locatorBytes(const xprtasm_t* xprt, uint32_t numPkts) {
    return static_cast<uint32_t>(locBytes(xprt, static_cast<int32_t>(numPkts)));
}

int xprtasm_init(xprtasm_t* xprt, uint8_t locatorBits, uint8_t nomPkts, uint8_t ancCapacity, uint16_t pduSize,
                 uint8_t maxPsd, uint8_t hdrExpLen) {
    xprt->nomPkts = nomPkts;
    xprt->pduSize = pduSize;
    xprt->locatorBits = locatorBits;
    xprt->ancCapacity = ancCapacity;
    xprt->maxPsd = maxPsd;
    xprt->partialPktSize = 0;
    // Computed signed, so that overhead larger than the PDU ends as capacity 0 instead of
    // wrapping. A PDU of 1000 bytes with 20 ancillary bytes and no expansion leaves 966.
    const int32_t capacity = int32_t{pduSize} - static_cast<int32_t>(XPRTASM_HDR_BYTES) - ancCapacity - hdrExpLen;
    xprt->bodyCapacity = static_cast<uint16_t>(std::max(capacity, 0));
    // The target closePdu measures against, free of CRC and locator bytes: capacity 966 with five
    // packets and 16-bit locators gives 966 - 5 - 10 = 951.
    xprt->nominalAudioBytes = xprt->bodyCapacity - nomPkts - locBytes(xprt, nomPkts);
    xprt->audioDeviationFromNomAccum = 0;
    // newPdu advances the sequence numbers already in ruqInfo; a setInfo call after init puts them
    // back to their start.
    return xprtasm_newPdu(xprt);
}

int xprtasm_setInfo(uint8_t codecMode, uint8_t streamId, uint8_t blendCtrl, uint8_t preDecodeDly,
                    uint8_t postDecodeDly, uint8_t latency, xprtasm_t* xprt) {
    // Values are stored unmasked. writeControlWord cuts them to their wire width, but latency also
    // enters xprtasm_maxPkts and streamId is tested in full.
    ruqInfo_t& info = xprt->ruqInfo;
    info.codecMode = codecMode;
    info.streamId = streamId;
    info.blendCtrl = blendCtrl;
    info.preDecodeDly = preDecodeDly;
    info.postDecodeDly = postDecodeDly;
    info.latency = latency;
    // 7 suits both moduli, since 8 & 7 and 8 & 1 are both 0.
    info.pduSeqNo = 7;  // the first PDU gets 0
    info.firstPartialPktFlag = 0;
    info.lastPartialPktFlag = 0;
    info.HefFlag = 0;
    info.firstPktSeqNo = 0;
    info.curPktsInPdu = 0;
    info.ancDataLoc = 0;
    return 1;
}

int xprtasm_newPdu(xprtasm_t* xprt) {
    // The old count and flags feed the new numbers, so they must be read before they are cleared
    // below. With firstPktSeqNo 60, ten packets and a leading rest, the next number is (60 + 10 -
    // 1) & 0x3F = 5.
    ruqInfo_t& info = xprt->ruqInfo;
    info.pduSeqNo = static_cast<uint8_t>((info.pduSeqNo + 1) & (xprt->nomPkts == 5 ? 7 : 1));
    // A packet begun in the previous PDU already has its number.
    info.firstPktSeqNo =
        static_cast<uint8_t>((info.firstPktSeqNo + info.curPktsInPdu - (info.firstPartialPktFlag == 1 ? 1 : 0)) & 0x3F);
    // The open end of the last PDU becomes the start of this one. partialPkt and partialPktSize
    // are left alone, so that insertPartial still finds the rest.
    info.firstPartialPktFlag = info.lastPartialPktFlag;
    info.lastPartialPktFlag = 0;
    xprt->pduUsed = 0;
    xprt->bodyBytes = 0;
    info.curPktsInPdu = 0;
    info.ancDataLoc = 0;
    memset(xprt->pktLen, 0, sizeof xprt->pktLen);
    return 1;
}

int xprtasm_insertPartial(xprtasm_t* xprt, uint8_t* pdu, int* pduComplete) {
    // The rest has to come first, because the control word can only mark the PDU's first packet as
    // a continuation. Returning 2 leaves pduComplete unwritten.
    if (xprt->ruqInfo.curPktsInPdu != 0) {
        CORE_TRACE(CORE_LOG_ERROR, "XPRTASM: Partial packet was not first packet in PDU");
        return 2;
    }
    if (refuseStreamId(xprt)) return 2;
    CORE_TRACE(CORE_LOG_DEBUG, "XPRTASM: Insert partial packet into PDU body");
    const uint32_t rest = static_cast<uint32_t>(xprt->partialPktSize);
    int32_t needed = 0;
    int32_t adjust = startPacket(xprt, rest, &needed);
    *pduComplete = 0;
    if (needed < xprt->bodyCapacity - adjust) {
        CORE_TRACE(CORE_LOG_DEBUG, "XPRTASM: Insert partial packet, %d bytes", static_cast<int>(rest));
        placePacket(xprt, pdu, xprt->partialPkt, rest);
        xprt->partialPktSize = 0;
        if (bodyFull(xprt)) {
            *pduComplete = 1;
            closePdu(xprt, adjust);  // the adjustment is not settled here
        }
        return 1;
    }
    const int32_t room = roomLeft(xprt, &adjust);
    CORE_TRACE(CORE_LOG_DEBUG, "length needed %d :: lengthAvail = %d", static_cast<int>(needed), static_cast<int>(room));
    if (room < 1) {
        // Kept waiting, the rest would be claimed by a PDU that does not carry it.
        traceDiscard(noRoomLeft);
        xprt->partialPktSize = 0;
        xprt->ruqInfo.firstPartialPktFlag = 0;
        return 1;
    }
    // A long rest can span several PDUs: of 1500 bytes with room for 1000, 500 stay behind.
    const int32_t part = std::min<int32_t>(room, xprt->partialPktSize);
    placePacket(xprt, pdu, xprt->partialPkt, static_cast<uint32_t>(part));
    settleAdjust(xprt, adjust);
    xprt->partialPktSize -= part;
    // The remainder must start at index 0, where the next insertPartial reads it; source and
    // target can overlap, hence memmove.
    memmove(xprt->partialPkt, xprt->partialPkt + part, static_cast<size_t>(xprt->partialPktSize));
    CORE_TRACE(CORE_LOG_DEBUG, "XPRTASM: partialPktPtr = %p", static_cast<void*>(xprt->partialPkt));
    CORE_TRACE(CORE_LOG_DEBUG, "XPRTASM: lengthAvail = %d", static_cast<int>(room));
    CORE_TRACE(CORE_LOG_DEBUG, "XPRTASM: partialPktSize = %d", static_cast<int>(xprt->partialPktSize));
    // newPdu turns this into firstPartialPktFlag, which tells the caller to run insertPartial
    // again.
    xprt->ruqInfo.lastPartialPktFlag = 1;
    *pduComplete = 1;
    closePdu(xprt, adjust);
    return 1;
}

// A refusal with 2 changes neither the record nor pduComplete, so the caller must test the result
// first. Otherwise the packet is placed whole, split or dropped, and a completed PDU is closed
// once, at the end.
int xprtasm_addPacket(const uint8_t* packet, uint32_t length, xprtasm_t* xprt, uint8_t* pdu, int* pduComplete) {
    if (refuseStreamId(xprt)) return 2;
    CORE_TRACE(CORE_LOG_DEBUG, "XPRTASM: Bytes in PDU body = %d", static_cast<int>(xprt->bodyBytes));
    int32_t needed = 0;
    int32_t adjust = startPacket(xprt, length, &needed);
    if (xprt->ruqInfo.curPktsInPdu >= xprtasm_maxPkts(xprt)) {
        CORE_TRACE(CORE_LOG_ERROR, "XPRTASM: Max packets exceeded or buffer overrun");
        CORE_TRACE(CORE_LOG_ERROR, "XPRTASM: current packets = %d,\tcurrent byte position = %d",
                   static_cast<int>(xprt->ruqInfo.curPktsInPdu), static_cast<int>(xprt->bodyBytes));
        return 2;
    }
    if (needed <= xprt->bodyCapacity - adjust) {
        // A packet placed whole holds nothing back, so closePdu must not add an adjustment.
        adjust = 0;
        placePacket(xprt, pdu, packet, length);
        xprt->ruqInfo.lastPartialPktFlag = 0;
        CORE_TRACE(CORE_LOG_DEBUG, "XPRTASM: copy packet, %d bytes", static_cast<int>(length));
        *pduComplete = bodyFull(xprt) ? 1 : 0;
    } else {
        const int32_t room = roomLeft(xprt, &adjust);
        CORE_TRACE(CORE_LOG_DEBUG, "length needed %d :: lengthAvail = %d", static_cast<int>(needed),
                   static_cast<int>(room));
        // Only a packet of at most one byte can find room for all of it here.
        const uint32_t part = room < 1 ? 0 : std::min(static_cast<uint32_t>(room), length);
        // A 2000-byte packet with room for 500 leaves 1500 to carry over; with room for 400 the
        // rest of 1600 exceeds 1538 and the whole packet is dropped.
        const uint32_t rest = length - part;
        if (room < 1) {
            traceDiscard(noRoomLeft);
        } else if (static_cast<uint64_t>(xprt->partialPktSize) + rest > XPRTASM_PARTIAL_BYTES) {
            // A longer rest cannot be carried over; sending only the first part would leave
            // the receiver a packet it cannot complete.
            traceDiscard("because its rest does not fit the carry-over buffer");
            adjust = 0;
        } else {
            CORE_TRACE(CORE_LOG_DEBUG, "XPRTASM: Copy partial packet, %d bytes of %d bytes", static_cast<int>(part),
                       static_cast<int>(length));
            placePacket(xprt, pdu, packet, part);
            xprt->partialPktSize += static_cast<int32_t>(rest);
            // The rest is copied to the start of the buffer, so insertPartial must have emptied it
            // earlier in this PDU.
            if (rest) memcpy(xprt->partialPkt, packet + part, rest);
            xprt->ruqInfo.lastPartialPktFlag = 1;
            settleAdjust(xprt, adjust);
        }
        *pduComplete = 1;
    }
    if (*pduComplete) closePdu(xprt, adjust);
    return 1;
}

int xprtasm_psdBytes(const xprtasm_t* xprt, uint8_t ancCapacity, uint8_t* psdBytes) {
    const int32_t locators = locBytes(xprt, xprt->ruqInfo.curPktsInPdu);
    const int16_t spare = static_cast<int16_t>(xprt->bodyCapacity - xprt->bodyBytes - locators);
    // Body room the packets left goes to PSD: capacity 966, 940 body bytes and 10 locator bytes
    // leave 16, and 20 ancillary bytes make it 36.
    int32_t psd = std::max<int32_t>(spare, 0) + ancCapacity;
    psd = std::min<int32_t>(psd, xprt->maxPsd);
    // 241 is 255 less the 14 header bytes. With 66 locator bytes, 200 PSD bytes would total 280,
    // so PSD drops to 175; without expansion ancDataLoc is then 254 and fits its byte.
    if (locators + psd + static_cast<int32_t>(XPRTASM_HDR_BYTES) > 255) psd = 241 - locators;
    *psdBytes = static_cast<uint8_t>(std::max(psd, 0));
    return 1;
}

int xprtasm_assemblePdu(xprtasm_t* xprt, const uint8_t* hdrExp, uint8_t hdrExpCount, const uint8_t* psd,
                        uint8_t psdCount, uint8_t* pdu) {
    if (!rsReady) {
        CORE_TRACE(CORE_LOG_ERROR, "ERROR: Reed-Solomon encode structure not initialized");
        return 2;
    }
    ruqInfo_t& info = xprt->ruqInfo;
    // The same bound as addPacket's, so that every PDU it closes can be assembled.
    if (info.curPktsInPdu > xprtasm_maxPkts(xprt)) {
        CORE_TRACE(CORE_LOG_ERROR, "Maximum number of packets exceeded %d", static_cast<int>(info.curPktsInPdu));
        return 2;
    }
    const uint32_t expansion = std::min<uint32_t>(hdrExpCount, XPRTASM_MAX_HDR_EXP);
    info.HefFlag = expansion > 0 ? 1 : 0;
    const uint32_t locators = xprtasm_locatorBytes(xprt, info.curPktsInPdu);
    // Must be set before the control word and the locators are written, as both read it. Four
    // locator bytes, 10 PSD bytes and 2 expansion bytes give 4 + 10 + 2 + 14 - 1 = 29, and the
    // first packet starts at 30.
    info.ancDataLoc = static_cast<uint8_t>((locators + psdCount + expansion + XPRTASM_HDR_BYTES - 1) % 256);

    writeControlWord(info, pdu + RS_PARITY_BYTES);
    CORE_TRACE(CORE_LOG_DEBUG, "XPRTASM: Header bytes inserted into PDU");
    CORE_TRACE(CORE_LOG_DEBUG, "XPRTASM: Bytes in PDU body, including locators = %d",
               static_cast<int>(xprt->bodyBytes + locators));

    uint8_t* ancillary = pdu + XPRTASM_HDR_BYTES + locators;
    // The packets still occupy the bytes where locators, expansion and PSD go, so they must move
    // before any of those is written. Old and new place can overlap.
    memmove(ancillary + expansion + psdCount, pdu + XPRTASM_HDR_BYTES, xprt->bodyBytes);
    writeLocators(xprt, pdu + XPRTASM_HDR_BYTES);
    // Bit 7 of the input is dropped and set anew: 0x05, 0x06 go out as 0x85, 0x06.
    for (uint32_t i = 0; i < expansion; ++i) {
        const uint8_t more = i + 1 < expansion ? 0x80 : 0x00;  // bit 7: another byte follows
        ancillary[i] = static_cast<uint8_t>((hdrExp[i] & 0x7F) | more);
    }
    if (psdCount) memcpy(ancillary + expansion, psd, psdCount);
    // The expansion bytes written, not the count asked for, so that no byte behind the
    // last packet is counted.
    xprt->pduUsed = static_cast<uint16_t>(xprt->bodyBytes + locators + psdCount + expansion + XPRTASM_HDR_BYTES);
    // Comes last because the parity is computed from the finished bytes; changing a covered byte
    // afterwards would make it wrong.
    return rscom_encode(&rsState, pdu + RS_PARITY_BYTES, pdu);
}

int xprtasm_openRs() {
    // The flag is a plain bool without a lock, so the first call must finish before other threads
    // assemble PDUs.
    if (rsReady) return 1;
    if (rscom_init(&rsState) != 1) return 2;
    rsReady = true;
    return 1;
}
