// One channel's PDU: the MPS or PIDS bytes, the importer's streams, 0x22 fill and the
// importer's RLS bytes, and the PDU control code word spread through it.
#include <algorithm>
#include <cstring>

#include "osAbstraction/byteOrder.h"
#include "radioCore/coreTrace.h"
#include "radioCore/eexpxState.h"
#include "radioCore/smxtx.h"

namespace {

constexpr char coreTraceSource[] = "smxtx";

constexpr uint8_t SMX_FILL_BYTE = 0x22;

// Where the next bytes go in a PDU being built, and the room left behind them.
struct pduCursor_t {
    uint8_t* pdu;
    int32_t size;
    int32_t at;
    int32_t room;
    void put(const uint8_t* bytes, int32_t n) {
        memcpy(pdu + at, bytes, static_cast<size_t>(n));
        at += n;
        room -= n;
    }
};


void takePids(const SMX_CHAN_RSP_t& rsp, const uint8_t* body, uint32_t chan, pduCursor_t& cur) {
    bool refused = true;
    if (chan != SMX_PIDS) {
        CORE_TRACE(CORE_LOG_ERROR, "Received PIDS data for channel %d", static_cast<int>(chan));
    } else if (std::any_of(rsp.ruqLen, rsp.ruqLen + SMX_RSP_STREAMS, [](int32_t len) { return len != 0; })) {
        CORE_TRACE(CORE_LOG_ERROR, "Received ruq data on PIDS channel");
    } else if (rsp.rlsLen != 0) {
        CORE_TRACE(CORE_LOG_ERROR, "Received rls data on PIDS channel");
    } else if (rsp.oppLen != 0) {
        CORE_TRACE(CORE_LOG_ERROR, "Received opportunistic data on PIDS channel");
    } else if (rsp.pidsLen > cur.room) {
        CORE_TRACE(CORE_LOG_ERROR, "Received PIDS data > PIDS channel size");
    } else {
        refused = false;
    }
    if (refused) {
        CORE_TRACE(CORE_LOG_ERROR, "Non-PIDS data received %s", "on PIDS channel, ignoring");
        return;
    }
    cur.put(body + SMX_CHAN_RSP_HDR_SIZE, rsp.pidsLen);
}

void takeMpsStream(const SMX_CHAN_RSP_t& rsp, const uint8_t* body, pduCursor_t& cur, uint32_t* content) {
    if (rsp.ruqLen[0] != 0) {
        int32_t n = rsp.ruqLen[0];
        if (n > cur.room) {
            CORE_TRACE(CORE_LOG_ERROR, "Received too much data for %s", "channel size, truncating");
            n = cur.room;
        }
        *content |= SMX_CONTENT_STREAMS;
        cur.put(body + smxChanRsp_streamAt(rsp, 0), n);
    }
    for (uint32_t k = 1; k < SMX_RSP_STREAMS; ++k) {
        if (rsp.ruqLen[k] != 0) {
            CORE_TRACE(CORE_LOG_ERROR, "Received non-MPS data %s %d", "in RUQ data index", static_cast<int>(k));
        }
    }
    if (rsp.rlsLen != 0 || rsp.oppLen != 0) {
        CORE_TRACE(CORE_LOG_ERROR, "Received RLS and/or OPP data %s", "on MPS channel, ignoring");
    }
}

// The answer of the MPS or the SIS to this block's indication, if any.
void takeServiceData(smxTxState_t& smx, uint32_t chan, pduCursor_t& cur, uint32_t* content) {
    eMsgFifo_t& fifo = smx.rspFifo[chan];
    if (fifo.count == 0) {
        CORE_TRACE(CORE_LOG_INFO, "No exporter data available for Channel (%d) %s", static_cast<int>(chan),
                   "default data will be sent");
        return;
    }
    void* popped = nullptr;
    eMsgFifoPop(&fifo, &popped);
    const bpBuffer msg(static_cast<uint8_t*>(popped));
    const uint8_t* body = msg.get() + INT_MSG_HDR_SIZE;
    SMX_CHAN_RSP_t rsp;
    // Checked when it was taken in; read again within the same bounds.
    if (!smxChanRsp_parse(body, loadHost32(msg.get() + 4), &rsp)) return;
    if (rsp.chanId != static_cast<int32_t>(chan)) {
        CORE_TRACE(CORE_LOG_ERROR, "Message channel id (%d) %s (%d)", static_cast<int>(rsp.chanId),
                   "does not match received channel id", static_cast<int>(chan));
        return;
    }
    if (rsp.totalLen == 0) return;
    CORE_TRACE(CORE_LOG_DEBUG, "Rcvd %d bytes of data for channel %d", static_cast<int>(rsp.totalLen),
               static_cast<int>(chan));
    if (rsp.pidsLen != 0) {
        takePids(rsp, body, chan, cur);
    } else {
        takeMpsStream(rsp, body, cur, content);
    }
}

// The importer's streams behind what is already in the PDU, and its RLS bytes at the end
// before the 3 bytes of the control word.
void takeImporterStreams(const smxTxState_t& smx, uint32_t chan, const SMX_CHAN_RSP_t& rsp, const uint8_t* body,
                         pduCursor_t& cur, uint32_t* content) {
    const bool exporterFeeds = smx.curState.smxCfg[chan].mpsSize != 0;
    for (uint32_t k = 0; k < SMX_RSP_STREAMS; ++k) {
        const int32_t n = rsp.ruqLen[k];
        if (n == 0) continue;
        if (rsp.ruqSrc[k] == 0 && exporterFeeds) {
            CORE_TRACE(CORE_LOG_ERROR, "Received mps data from importer %s", "when configured for exporter, ignoring data");
            continue;
        }
        if (n > cur.room) {
            CORE_TRACE(CORE_LOG_ERROR, "Received ruq data, %d bytes, %s %d %s", static_cast<int>(n),
                       "exceeds channel size", static_cast<int>(cur.room), "ignoring data");
            break;
        }
        *content |= SMX_CONTENT_STREAMS;
        CORE_TRACE(CORE_LOG_DEBUG, "Received %d bytes of data for RUQ %d", static_cast<int>(n), static_cast<int>(k));
        cur.put(body + smxChanRsp_streamAt(rsp, k), n);
    }
    cur.room -= SMX_PDU_CONTROL_BYTES;
    if (rsp.rlsLen == 0) return;
    if (rsp.rlsLen > cur.room) {
        CORE_TRACE(CORE_LOG_ERROR, "Received rls data, %d bytes, %s %d", static_cast<int>(rsp.rlsLen),
                   "exceeds channel size", static_cast<int>(cur.room));
        return;
    }
    *content |= SMX_CONTENT_RLS;
    // The RLS bytes are read where the response declares them, whatever was used before.
    const int32_t end = cur.size - SMX_PDU_CONTROL_BYTES;
    memcpy(cur.pdu + end - rsp.rlsLen, body + smxChanRsp_rlsAt(rsp), static_cast<size_t>(rsp.rlsLen));
}

// Importer data, once the channel has collected its buffering depth. 2 when a kept
// message does not unpack.
int takeImporterData(smxTxState_t& smx, uint32_t chan, pduCursor_t& cur, uint32_t* content) {
    eMsgFifo_t& fifo = smx.impFifo[chan];
    const bool pids = chan == SMX_PIDS;
    if (smx.buffering[chan] && static_cast<int32_t>(fifo.count) < smx.bufferDepth[chan]) {
        if (!pids) {
            CORE_TRACE(CORE_LOG_DEBUG, "Waiting for chan %d buffering : have %d need %d", static_cast<int>(chan),
                       static_cast<int>(fifo.count), static_cast<int>(smx.bufferDepth[chan]));
        }
        return 1;
    }
    if (fifo.count == 0) {
        if (!pids) {
            CORE_TRACE(CORE_LOG_INFO, "No importer data available for Channel (%d) %s", static_cast<int>(chan),
                       "default data will be sent");
        }
        smx.buffering[chan] = 1;
        return 1;
    }
    void* popped = nullptr;
    if (eMsgFifoPop(&fifo, &popped) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "eMsgFifo pop failed");
        return 1;
    }
    const bpBuffer msg(static_cast<uint8_t*>(popped));
    smx.buffering[chan] = 0;
    CORE_TRACE(CORE_LOG_DEBUG, "Received message(s) from Importer");
    hdpHandle_t* handle = smx.smxVarsPtr->hdpHandle;
    clHdr_t hdr;
    if (queueUnpackInput(handle, msg.get(), &hdr) != HDP_OK) {
        CORE_TRACE(CORE_LOG_ERROR, "hdr_hdp_unpack fail [ %s ]", hdr_hdp_errorText(handle));
        return 2;
    }
    CORE_TRACE(CORE_LOG_DEBUG, "cl header: msgId %d, bodyLen %d, bodyPtr %x, seqNum %d", static_cast<int>(hdr.msgId),
               static_cast<int>(hdr.bodyLen), coreAddr32(hdr.bodyPtr), static_cast<int>(hdr.seqNum));
    SMX_CHAN_RSP_t rsp;
    if (!smxChanRsp_parse(hdr.bodyPtr, hdr.bodyLen, &rsp)) return 1;
    if (rsp.chanId != static_cast<int32_t>(chan)) {
        CORE_TRACE(CORE_LOG_ERROR, "Received data for channel %d on channel %d", static_cast<int>(rsp.chanId),
                   static_cast<int>(chan));
    } else if (rsp.totalLen != 0 && rsp.pidsLen != 0) {
        CORE_TRACE(CORE_LOG_ERROR, "Received PIDS data on channel %d", static_cast<int>(chan));
    } else if (rsp.totalLen != 0) {
        takeImporterStreams(smx, chan, rsp, hdr.bodyPtr, cur, content);
    }
    return 1;
}

}  // namespace

int prepareChanData(smxTxState_t* smx, int32_t size, uint32_t chan, bpBuffer* pdu, uint32_t* contentBits) {
    if (*pdu) {
        CORE_TRACE(CORE_LOG_ERROR, "Attempted to allocate using Non-NULL pointer %s", "returning FAIL status");
        return 2;
    }
    pdu->reset(static_cast<uint8_t*>(bp_malloc(static_cast<uint32_t>(size))));
    if (!*pdu) {
        CORE_TRACE(CORE_LOG_ERROR, "Problem allocating memory, exiting");
        return 2;
    }
    memset(pdu->get(), SMX_FILL_BYTE, static_cast<size_t>(size));
    pduCursor_t cur{pdu->get(), size, 0, size};
    takeServiceData(*smx, chan, cur, contentBits);
    return takeImporterData(*smx, chan, cur, contentBits);
}

void smxtx_insertFlag(uint8_t* pdu, uint32_t n, uint32_t codeWord) {
    // The AM P1 PDU (3750 bits in 469 bytes) takes a 22-bit word; large PDUs carry theirs
    // in their last 3750 bytes.
    constexpr uint32_t shortPdu = 469;
    const uint32_t bits = n == shortPdu ? 22 : 24;
    const uint32_t start = n <= 8999 ? 15 : n - 3750;
    if (n <= start || (n - start) / bits == 0) return;
    const uint32_t spacing = (n - start) / bits;  // bytes from one code bit to the next
    // Each code bit takes the top of its byte and pushes the rest of the PDU one bit on:
    // `pending` holds the PDU's bits not yet written back, `held` of them.
    uint32_t pending = 0;
    uint32_t held = 0;
    uint32_t inserted = 0;
    uint32_t next = start;
    for (uint32_t i = start; i < n; ++i) {
        pending = (pending << 8) | pdu[i];
        held += 8;
        if (inserted < bits && i == next) {
            const uint32_t codeBit = (codeWord >> inserted) & 1u;
            pdu[i] = static_cast<uint8_t>((codeBit << 7) | ((pending >> (held - 7)) & 0x7Fu));
            held -= 7;
            ++inserted;
            next += spacing;
        } else {
            pdu[i] = static_cast<uint8_t>(pending >> (held - 8));
            held -= 8;
        }
        pending &= (1u << held) - 1u;
    }
    if (n == shortPdu) pdu[n - 1] = static_cast<uint8_t>(pdu[n - 1] >> 2);
}
