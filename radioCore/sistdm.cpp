// Station information per block.
#include "radioCore/sistdm.h"

#include <array>
#include <cstring>

#include "osAbstraction/byteOrder.h"
#include "radioCore/alfnTime.h"
#include "radioCore/coreTrace.h"
#include "radioCore/eexpxState.h"
#include "services/calendar.h"

namespace {

// Answers a valid PIDS indication with a finished station information PDU. sistdm_pidsInd checks
// the message and reserves a response in the multiplexer's queue; sistdm_createPdu then picks the
// block's payloads, updates the leap-second state, has siscpd_create encode the record, and adds
// the ALFN bits and the CRC. The encoder reads the record held in the service's handle, so that
// record must be up to date before the call. The handle must exist, as neither function tests it
// for null.
constexpr char coreTraceSource[] = "sistdm";

constexpr uint32_t rspMsgSize = INT_MSG_HDR_SIZE + SIS_PIDS_RSP_SIZE;

constexpr std::array<uint16_t, 256> makeCrcTable() {
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t reg = i;
        // The register shifts right, so the lowest bit decides whether the polynomial is applied.
        // Index 128 needs seven plain shifts to become 1, and the eighth step turns it into
        // 0xD010.
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 1u) ? (reg >> 1) ^ 0xD010u : reg >> 1;
        table[i] = static_cast<uint16_t>(reg);
    }
    return table;
}
constexpr std::array<uint16_t, 256> crcTable = makeCrcTable();

// A leap second is due when the pending count differs from the present one: it falls at
// the end of 30 June or, once that is past, of 31 December, and is announced from then
// on until six hours after it.
void updateLeapSecond(sisParams_t& p, uint8_t timeLocked, uint32_t alfn) {
    // A leapAlfn of 0 means that no leap second is scheduled, so the date is worked out once and
    // then kept until the hold time has passed.
    if (p.pendingLeapSeconds != p.presentLeapSeconds && timeLocked == 1 && p.leapAlfn == 0) {
        gpsTime_t now;
        alfnToGpsTime(alfn, &now);
        const bool leap = gregorianLeapYear(now.year);
        const uint32_t midYear = leap ? 182 : 181;
        // In a common year day 181 is 30 June and still selects 181, while day 182 already selects
        // 365.
        const uint32_t day = midYear < now.day ? (leap ? 366 : 365) : midYear;
        // A second added (pending one above present) is timed at 23:59:58; one taken away
        // would need 23:59:60, which the conversion refuses, so it is tried again at the
        // next block.
        const int64_t second = int64_t{59} + p.presentLeapSeconds - p.pendingLeapSeconds;
        uint32_t leapAlfn = 0;
        // The range test must precede the cast, which would turn a negative second into a huge
        // one. With present 18 and pending 19 the second is 58. When the conversion fails leapAlfn
        // stays 0, which is what lets the next block try again.
        if (second >= 0 && second <= 59 &&
            alfnFromGpsTime(now.year, day, 23, 59, static_cast<uint32_t>(second), 0, &leapAlfn) == 1) {
            p.leapAlfn = leapAlfn;
        }
        p.sentPendingLeapSeconds = p.pendingLeapSeconds;
        p.sentPresentLeapSeconds = p.presentLeapSeconds;
    } else if (p.leapAlfn != 0 && uint64_t{p.leapAlfn} + SIS_LEAP_HOLD_ALFN < alfn) {
        // Back at 0, the first branch can schedule again at a later block if the two counts still
        // differ.
        p.leapAlfn = 0;
        p.sentPendingLeapSeconds = p.pendingLeapSeconds;
        p.sentPresentLeapSeconds = p.presentLeapSeconds;
    }
}

}  // namespace

int sistdm_pidsInd(eexpxState_t* state, const uint8_t* msg) {
    sistxState_t& sis = state->sis;
    ++sis.sisStats[SIS_STAT_IND_RECEIVED];
    const uint32_t length = loadHost32(msg + 4);
    if (length != SMX_CHAN_IND_SIZE) {
        CORE_TRACE(CORE_LOG_ERROR, "SIS: recv'd an invalid SMX ind, size: %d(v) vs %d(r)",
                   static_cast<int>(SMX_CHAN_IND_SIZE), static_cast<int>(length));
        ++sis.sisStats[SIS_STAT_IND_REFUSED];
        return 2;
    }
    const SMX_CHAN_IND_t ind = smxChanInd_load(msg + INT_MSG_HDR_SIZE);
    if (ind.chanId != SMX_PIDS) {
        CORE_TRACE(CORE_LOG_ERROR, "SIS: recv an invalid SMX LC %d Ind", static_cast<int>(ind.chanId));
        ++sis.sisStats[SIS_STAT_IND_REFUSED];
        return 2;
    }
    const uint32_t blocks = sis.sisHdle->pdu.fmSystem ? SIS_MAX_BLOCKS : SIS_AM_BLOCKS;
    // The cast lets one comparison refuse both ends of the range, since -1 becomes 4294967295.
    // sistdm_createPdu indexes the schedule with this value and does not check it again.
    if (static_cast<uint32_t>(ind.blockCount) >= blocks) {
        CORE_TRACE(CORE_LOG_ERROR, "invalid block count(%d) value", static_cast<int>(ind.blockCount));
        return 2;
    }
    uint8_t* rsp = nullptr;
    // The response is reserved only after all checks, so a refused indication leaves no unfilled
    // response in the queue.
    const int reserved = queueInMsg(&state->smx.responseQueue, QUEUE_DERIVED, rspMsgSize, &rsp);
    if (reserved != 1) return reserved;
    return sistdm_createPdu(ind, rsp, state);
}

int sistdm_createPdu(const SMX_CHAN_IND_t& ind, uint8_t* rsp, eexpxState_t* state) {
    sistxState_t& sis = state->sis;
    sisHdle_t& h = *sis.sisHdle;
    const uint32_t alfn = static_cast<uint32_t>(ind.alfn);
    const uint32_t blockCount = static_cast<uint32_t>(ind.blockCount);
    CORE_TRACE(CORE_LOG_DEBUG, "SIS: creating PDU for alfn %d bc %d", static_cast<int>(alfn),
               static_cast<int>(blockCount));
    h.pdu.payloads = (h.easAvailable == 1 ? h.alertSchedule : h.normalSchedule)[blockCount];
    updateLeapSecond(h.pdu.sisParams, h.pdu.timeLocked, alfn);
    h.pdu.alfn = alfn;

    // Clearing the whole response also zeroes the header fields and PDU bytes that nothing below
    // writes.
    memset(rsp, 0, rspMsgSize);
    storeHost32(rsp, INT_MSG_SIS_PIDS_RSP);
    storeHost32(rsp + 4, SIS_PIDS_RSP_SIZE);
    SMX_CHAN_RSP_t header{};
    header.chanId = ind.chanId;
    header.alfn = ind.alfn;
    header.blockCount = ind.blockCount;
    header.frameCount = ind.frameCount;
    header.pidsLen = SIS_PDU_BYTES;
    header.totalLen = SIS_PDU_BYTES;
    smxChanRsp_store(rsp + INT_MSG_HDR_SIZE, header);
    uint8_t* pdu = rsp + INT_MSG_HDR_SIZE + SMX_CHAN_RSP_HDR_SIZE;

    // A failed encoding is counted and traced, but the response still gets its ALFN bits and CRC,
    // so the multiplexer is not left without an answer.
    if (siscpd_create(h.pdu, pdu) == 1) {
        ++sis.sisStats[SIS_STAT_PDU_BUILT];
    } else {
        CORE_TRACE(CORE_LOG_ERROR, "SIS: siscpd_create() failed at alfn %d bc %d", static_cast<int>(alfn),
                   static_cast<int>(blockCount));
        ++sis.sisStats[SIS_STAT_PDU_FAILED];
    }
    sistdm_setAlfnBits(state, pdu, alfn, blockCount);
    // The CRC covers the ALFN bits, so they have to be set before it is computed.
    const uint16_t crc = sistdm_crc(pdu, SIS_PDU_BYTES);
    // The OR relies on the low four bits of pdu[8] still being 0. A register of 0x5ABC puts 0xA
    // there and 0xBC into pdu[9]; the top four bits are dropped.
    pdu[8] = static_cast<uint8_t>(pdu[8] | ((crc >> 8) & 0x0Fu));
    pdu[9] = static_cast<uint8_t>(crc);
    CORE_TRACE(CORE_LOG_DEBUG, "SIS: sent rsp to SMXRSP, alfn %d bc %d Success", static_cast<int>(alfn),
               static_cast<int>(blockCount));
    return 1;
}

int sistdm_setAlfnBits(const eexpxState_t* state, uint8_t bytes[SIS_PDU_BYTES], uint32_t alfn, uint32_t blockCount) {
    // The AM system has 8 blocks for 32 bits: the upper half goes out in frames whose
    // ALFN is a multiple of 4, the lower half in the others.
    if (state->sis.sisHdle->pdu.fmSystem == 0 && alfn % 4 == 0) alfn >>= 16;
    // Each block carries the next two bits, lowest first. In the FM system ALFN 27 (binary 011011)
    // gives 3 for block 0, 2 for block 1 and 1 for block 2.
    const uint32_t bits = (alfn >> (2 * (blockCount % SIS_MAX_BLOCKS))) & 3u;
    bytes[8] = static_cast<uint8_t>((bytes[8] & ~0x30u) | (bits << 4));
    return 1;
}

uint16_t sistdm_crc(const uint8_t* bytes, uint32_t n) {
    uint32_t reg = 0xFFFF;
    // The decrement inside the test lets the unsigned index run from n - 1 down to 0 and stop
    // there. With n equal to 0 the start value 0xFFFF is returned.
    for (uint32_t i = n; i-- > 0;) reg = crcTable[(bytes[i] ^ reg) & 0xFFu] ^ (reg >> 8);
    return static_cast<uint16_t>(reg);
}
