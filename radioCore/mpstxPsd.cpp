// Main programme service PSD: the payload of the last ID3 PSD message, framed again and
// again, keeps the core stream's PDU PSD area full; without PSD the area holds flag bytes.
#include <algorithm>
#include <cstring>

#include "radioCore/coreTrace.h"
#include "radioCore/eexpxIo.h"
#include "radioCore/eexpxState.h"
#include "radioCore/mpstx.h"
#include "radioCore/ruqenc.h"

namespace {

// Keeps the core stream's PSD area topped up for the encoder. mpstx_psdInput only stores a payload
// or selects the default, and leaves the flags newPsd and useDefault behind; updatePds acts on
// them before the next block is encoded, and otherwise replaces just the bytes counted in
// auxTaken. mpstx_buildPsd does the filling and calls mpstx_framePsd whenever the current frame is
// used up, so a frame can run on from one refill to the next. Per stream, psdAcc marks how far the
// area is filled and psdNextOut how far the frame has been copied.
constexpr char coreTraceSource[] = "mpstx";

// With psdNextOut and psdOutSize both 0, the next mpstx_buildPsd sees its frame as used up and
// frames the current payload first. psdSeq is left alone, so the numbering runs on.
void resetCounters(psdState_t& psd) {
    psd.psdNextOut[0] = 0;
    psd.psdAcc[0] = 0;
    psd.stream[0].psdOutSize = 0;
}

}  // namespace

// Any message id other than the ID3 PSD one selects flag bytes and cancels a payload still waiting
// to be framed.
int mpstx_psdInput(eexpxState_t* state, const clHdr_t& hdr) {
    psdState_t& psd = *state->mps.psdVars;
    if (hdr.msgId != EEXPX_MPS_MSG_ID3_PSD_ID) {
        psd.newPsd = 0;
        psd.useDefault = 1;
        return 1;
    }
    // A body shorter than its length word wraps to a large length and is refused with it.
    const uint32_t length = hdr.bodyLen - MPS_PSD_LENGTH_WORD;
    if (length > MPS_PSD_MAX_PAYLOAD) {
        CORE_TRACE(CORE_LOG_ERROR, "psd input size too big %d bytes", static_cast<int>(length));
        return 2;
    }
    // An empty payload is accepted and framed too; only the copy is skipped.
    if (length) memcpy(psd.psdIn, hdr.bodyPtr + MPS_PSD_LENGTH_WORD, length);
    psd.psdInLen = length;
    psd.newPsd = 1;
    psd.useDefault = 0;
    return 1;
}

// A new payload takes precedence over the default, and both over a plain refill.
int updatePds(mpstxState_t* mps) {
    psdState_t& psd = *mps->psdVars;
    ruqenc_t* ctx = mps->ruqHdle;
    const bool coreActive = ctx->framesPerPdu[0] != 0;
    if (psd.newPsd == 1) {
        // The new PSD starts at the area's first byte, over what still waited there.
        resetCounters(psd);
        if (coreActive) {
            // On failure newPsd stays 1, so the next call starts the new payload again.
            if (mpstx_buildPsd(mps, 0) != 1) {
                CORE_TRACE(CORE_LOG_ERROR, "build PDS PSD failed");
                return 2;
            }
            ctx->auxTaken[0] = 0;
        }
        psd.newPsd = 0;
        CORE_TRACE(CORE_LOG_DEBUG, "build PSD on overwrite ");
    } else if (psd.useDefault == 1) {
        resetCounters(psd);
        memset(ctx->auxData[0], PSD_FLAG, MAX_AUX_DATA_IN_BYTES);
        CORE_TRACE(CORE_LOG_DEBUG, "strm %d sending default PSD data (0x7E)", 0);
    } else if (coreActive && ctx->auxTaken[0] != 0) {
        // The clamp keeps the subtraction below from wrapping. If 10 bytes were taken, the rest
        // moves to the front and psdAcc leaves the last 10 to be filled.
        const uint32_t taken = std::min<uint32_t>(static_cast<uint32_t>(ctx->auxTaken[0]), MAX_AUX_DATA_IN_BYTES);
        psd.psdAcc[0] = MAX_AUX_DATA_IN_BYTES - taken;
        // The two ranges can overlap, which memcpy does not allow.
        memmove(ctx->auxData[0], ctx->auxData[0] + taken, psd.psdAcc[0]);
        if (mpstx_buildPsd(mps, 0) != 1) {
            CORE_TRACE(CORE_LOG_ERROR, "build PDS PSD failed");
            return 2;
        }
        ctx->auxTaken[0] = 0;
    }
    return 1;
}

// Fills the area from psdAcc to its end, framing as often as needed. With 25 bytes free and 290 of
// a 300-byte frame copied, it takes the last 10, builds the next frame and takes its first 15,
// leaving psdNextOut at 15.
int mpstx_buildPsd(mpstxState_t* mps, int32_t stream) {
    psdState_t& psd = *mps->psdVars;
    psdStream_t& set = psd.stream[stream];
    uint8_t* area = mps->ruqHdle->auxData[stream];
    uint32_t& acc = psd.psdAcc[stream];
    uint32_t& next = psd.psdNextOut[stream];
    while (acc < MAX_AUX_DATA_IN_BYTES) {
        if (next >= set.psdOutSize) {
            if (next > set.psdOutSize) {
                CORE_TRACE(CORE_LOG_ERROR, "psdNextOut(%d) %d > psdOutSize %d", static_cast<int>(stream),
                           static_cast<int>(next), static_cast<int>(set.psdOutSize));
                return 2;
            }
            if (mpstx_framePsd(psd.psdIn, psd.psdInLen, &set) != 1) return 2;
            next = 0;
            CORE_TRACE(CORE_LOG_DEBUG, "strm %d copy New OutS %d :: psdAcc %d :: psdNextOut %d",
                       static_cast<int>(stream), static_cast<int>(set.psdOutSize), static_cast<int>(acc),
                       static_cast<int>(next));
        }
        const uint32_t room = MAX_AUX_DATA_IN_BYTES - acc;
        const uint32_t left = set.psdOutSize - next;
        // On equality the other branch runs: it fills the area and marks the frame used up, so the
        // next frame is built only when there is room again.
        if (room < left) {
            memcpy(area + acc, set.psdOut + next, room);
            next += room;
            acc = MAX_AUX_DATA_IN_BYTES;
            CORE_TRACE(CORE_LOG_DEBUG, "PDU[%d] %s %d :: psdAcc %d :: psdNextOut %d", static_cast<int>(stream),
                       "Buff Limited Copy OutS", static_cast<int>(set.psdOutSize), static_cast<int>(acc),
                       static_cast<int>(next));
        } else {
            memcpy(area + acc, set.psdOut + next, left);
            acc += left;
            next = set.psdOutSize;
            CORE_TRACE(CORE_LOG_DEBUG, "strm %d %s %d :: psdAcc %d :: psdNextOut %d", static_cast<int>(stream),
                       "Data Limited Copy OutS", static_cast<int>(set.psdOutSize), static_cast<int>(acc),
                       static_cast<int>(next));
        }
    }
    return 1;
}

int mpstx_framePsd(const uint8_t* payload, uint32_t length, psdStream_t* set) {
    psdFrame_t frame{};
    frame.protocol = PSD_PROTOCOL;
    frame.port = static_cast<uint16_t>(set->psdPort);
    // The frame carries the low 16 bits of the count, so 65535 is followed by 0. The count
    // advances only after a frame is built, so a failure leaves no gap.
    frame.seq = static_cast<uint16_t>(set->psdSeq);
    frame.dataLen = static_cast<int32_t>(length);
    frame.data = payload;
    // A payload at the 1024-byte limit takes at most 2062 bytes, and psdOut has 2064.
    const uint32_t size = psdHdlcFrame(frame, set->psdOut, sizeof set->psdOut);
    if (size == 0) {
        CORE_TRACE(CORE_LOG_ERROR, "PSD payload of %d bytes does not fit its frame buffer", static_cast<int>(length));
        return 2;
    }
    set->psdOutSize = size;
    set->psdSeq += 1;
    return 1;
}
