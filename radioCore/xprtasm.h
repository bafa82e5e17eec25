// Audio transport PDU assembly: packs the encoded audio frames of one stream into its
// PDUs (parity, control word, packet locators, header expansion, PSD, and the packets each
// with its CRC-8), carries a packet that does not fit over to the next PDU, and steers the
// stream's audio bytes per PDU toward their nominal count.
#pragma once

#include <cstdint>

constexpr uint32_t XPRTASM_HDR_BYTES = 14;        // parity and control word
constexpr uint32_t XPRTASM_MAX_PKTS = 47;         // packets one PDU can describe
constexpr uint32_t XPRTASM_PARTIAL_BYTES = 1538;  // longest packet rest carried over
constexpr uint32_t XPRTASM_MAX_HDR_EXP = 16;
// The parity always covers bytes 8 to 95: a PDU buffer holds at least this many bytes,
// and at least the stream's PDU size.
constexpr uint32_t XPRTASM_MIN_PDU_BUFFER = 96;

// Header values of one stream; each goes to the wire as its low bits.
struct ruqInfo_t {
    uint8_t codecMode;            // 4 bits
    uint8_t streamId;             // 2 bits: 0 core, 1 enhanced
    uint8_t pduSeqNo;             // 3 bits: modulo 8 with 5 nominal packets, else modulo 2
    uint8_t blendCtrl;            // 2 bits
    uint8_t preDecodeDly;         // 5 bits
    uint8_t postDecodeDly;        // 6 bits
    uint8_t latency;              // 3 bits
    uint8_t firstPartialPktFlag;  // the PDU starts with the rest of a packet
    uint8_t lastPartialPktFlag;   // the PDU ends with a packet that continues
    uint8_t firstPktSeqNo;        // 6 bits: number of the first packet that starts here
    uint8_t curPktsInPdu;         // 6 bits: packets, whole or partial
    uint8_t HefFlag;              // header expansion present
    uint8_t ancDataLoc;           // offset of the last byte before the first packet
};

// The transport record of one stream.
struct xprtasm_t {
    uint16_t pduSize;
    uint16_t bodyCapacity;  // bytes for locators and packets
    uint16_t bodyBytes;     // packet bytes, CRC bytes included, in the current PDU
    uint8_t nomPkts;        // nominal packets per PDU: 33 or 5
    int32_t nominalAudioBytes;
    int32_t audioDeviationFromNomAccum;
    uint8_t ancCapacity;  // PSD room of the ancillary area
    uint8_t maxPsd;
    uint16_t pduUsed;                    // bytes of the assembled PDU
    uint16_t pktLen[XPRTASM_MAX_PKTS];   // each packet with its CRC byte
    uint8_t partialPkt[XPRTASM_PARTIAL_BYTES];
    int32_t partialPktSize;
    ruqInfo_t ruqInfo;
    uint8_t locatorBits;  // 16 or 12
};

// Sizes of the stream's PDUs; clears the PDU state. The body capacity is what the PDU
// leaves after header, ancillary area and header expansion, 0 when they fill it. 1.
int xprtasm_init(xprtasm_t* xprt, uint8_t locatorBits, uint8_t nomPkts, uint8_t ancCapacity, uint16_t pduSize,
                 uint8_t maxPsd, uint8_t hdrExpLen);
// Header values; the sequence state starts so that the first PDU gets number 0. 1.
int xprtasm_setInfo(uint8_t codecMode, uint8_t streamId, uint8_t blendCtrl, uint8_t preDecodeDly,
                    uint8_t postDecodeDly, uint8_t latency, xprtasm_t* xprt);
// Starts the next PDU and advances the sequence numbers. 1.
int xprtasm_newPdu(xprtasm_t* xprt);

// Per PDU: newPdu; insertPartial when firstPartialPktFlag is 1; addPacket until the PDU
// is complete or no packet is left; psdBytes; assemblePdu. The packets are written into
// the PDU buffer as they come; the assembly moves them into place.
// Puts the waiting rest of the previous PDU's last packet first in the body: 1, or 2 when
// packets are already in the PDU or the stream id is invalid. A rest for which the body
// has no room is dropped.
int xprtasm_insertPartial(xprtasm_t* xprt, uint8_t* pdu, int* pduComplete);
// Adds one packet, splitting it at the end of the PDU: 1, or 2 when the PDU holds its
// most packets or the stream id is invalid. A packet that finds no room, or whose rest
// would not fit the carry-over buffer, is dropped and closes the PDU.
int xprtasm_addPacket(const uint8_t* packet, uint32_t length, xprtasm_t* xprt, uint8_t* pdu, int* pduComplete);
// PSD bytes the PDU takes: the body room the packets left plus the ancillary room, at
// most maxPsd. 1.
int xprtasm_psdBytes(const xprtasm_t* xprt, uint8_t ancCapacity, uint8_t* psdBytes);
// Writes the final PDU and its parity: 1, or 2 without the Reed-Solomon state or with
// more packets than addPacket admits. After 2 the buffer is no PDU and must not be sent.
int xprtasm_assemblePdu(xprtasm_t* xprt, const uint8_t* hdrExp, uint8_t hdrExpCount, const uint8_t* psd,
                        uint8_t psdCount, uint8_t* pdu);
// Sets up the process-wide Reed-Solomon state once: 1, or 2 when that failed.
int xprtasm_openRs();

// The most packets one PDU of the stream takes: 2 × latency + nominal packets, within
// what the record describes. addPacket closes a PDU there and assemblePdu accepts it.
uint32_t xprtasm_maxPkts(const xprtasm_t* xprt);
// Locator bytes for numPkts packets.
uint32_t xprtasm_locatorBytes(const xprtasm_t* xprt, uint32_t numPkts);
