// Main programme service commands: station information, status, channel modes, and the
// state update that follows a change.
#include <cstring>

#include "osAbstraction/byteOrder.h"
#include "radioCore/bufferPool.h"
#include "radioCore/clOut.h"
#include "radioCore/coreTrace.h"
#include "radioCore/eexpxIo.h"
#include "radioCore/eexpxState.h"
#include "radioCore/mpstx.h"
#include "radioCore/ruqenc.h"

namespace {

// Answers the commands that read or change the main programme service's settings, and announces
// changes to the exporter. mpstx_cmdRsp unpacks a queued request, lets setInfo or setChannelModes
// act on mpsState and the encoder glue where the command asks for it, and sends the answer through
// reply and sendMessage to the source of the request. An accepted change sets *changed to tell the
// caller that mpsState was written; mpstx_sendStateUpdate sends the whole mpsState as one message.
// Pool buffers are held only while a message is built and appended.
constexpr char coreTraceSource[] = "mpstx";
constexpr int32_t largestProgType = 255;
constexpr int32_t largestProcessingInfo = 31;

hdpHandle_t* handleOf(const mpstxState_t& mps) { return mps.mpsVarsPtr->hdpHandle; }

// Kept apart because the callers judge them differently: reply fails on either error,
// mpstx_sendStateUpdate on noBuffer alone.
enum class sendResult_t {
    sent,  // or refused by a full output, which copyAndBuild traces
    noBuffer,
    packFailed,
};

// Takes a body buffer of bodyLen and a header buffer, lets fill write the zeroed body and
// appends {hdr, body} to outputTo.
template <typename Fill>
sendResult_t sendMessage(mpstxState_t& mps, clHdr_t hdr, uint32_t outputTo, Fill fill, EEXPX_IO_t* out) {
    auto* body = static_cast<uint8_t*>(bp_malloc(hdr.bodyLen));
    auto* header = static_cast<uint8_t*>(bp_malloc(mps.mpsVarsPtr->hdrSize));
    // Either allocation may have succeeded alone, so each is released on its own.
    if (!body || !header) {
        if (body) bp_freebuf(body);
        if (header) bp_freebuf(header);
        CORE_TRACE(CORE_LOG_ERROR, "Malloc returned NULL !!!!!!");
        return sendResult_t::noBuffer;
    }
    // Bytes that fill leaves alone go out as 0 instead of what the pool buffer held before.
    memset(body, 0, hdr.bodyLen);
    fill(body);
    const clOutResult_t appended = clOut_append(handleOf(mps), header, &hdr, body, outputTo, out);
    if (appended == CL_OUT_PACK_FAILED) {
        CORE_TRACE(CORE_LOG_ERROR, "hdr_hdp_pack fail [ %s ]", hdr_hdp_errorText(handleOf(mps)));
    }
    // Both buffers go back to the pool on every outcome of the append, a refused output included.
    bp_freebuf(body);
    bp_freebuf(header);
    return appended == CL_OUT_PACK_FAILED ? sendResult_t::packFailed : sendResult_t::sent;
}

// Carries the request's id, sequence number and rsr over into the reply, so that the requester can
// match the two. Returns 2 if buffers are missing or the header cannot be packed.
int reply(mpstxState_t& mps, const clHdr_t& request, uint32_t outputTo, uint32_t size,
          void (*fill)(const mpstxState_t&, uint32_t, uint8_t*), uint32_t status, EEXPX_IO_t* out) {
    const clHdr_t hdr{request.msgId, request.seqNum, request.rsr, size, nullptr};
    return sendMessage(mps, hdr, outputTo, [&](uint8_t* body) { fill(mps, status, body); }, out) == sendResult_t::sent
               ? 1
               : 2;
}

void fillStatusWord(const mpstxState_t&, uint32_t status, uint8_t* body) { storeHost32(body, status); }

// The status word is at 0, the programme type at 4 and the processing info at 6, the last two as
// 16-bit values in host order.
void fillInfo(const mpstxState_t& mps, uint32_t status, uint8_t* body) {
    storeHost32(body, status);
    const auto progType = static_cast<uint16_t>(mps.mpsState.stationInfoProgType);
    const auto processing = static_cast<uint16_t>(mps.mpsState.stationInfoProcessingInfo);
    memcpy(body + 4, &progType, 2);
    memcpy(body + 6, &processing, 2);
}

// The PSD part is a fixed 1024 bytes of the unframed input buffer, whatever psdInLen says. The
// modes come from the encoder glue and not from mpsState, so they need not equal the ones
// requested last.
void fillStatus(const mpstxState_t& mps, uint32_t, uint8_t* body) {
    ruqenc_getVersionText(mps.ruqHdle, reinterpret_cast<char*>(body + MPS_STATUS_VERSION), MPS_STATUS_VERSION_SIZE);
    memcpy(body + MPS_STATUS_PSD, mps.psdVars->psdIn, MPS_PSD_MAX_PAYLOAD);
    int32_t coreMode = 0;
    int32_t enhMode = 0;
    ruqenc_getChannelInfo(mps.ruqHdle, &coreMode, &enhMode, body + MPS_STATUS_FLAGS);
    storeHost32(body + MPS_STATUS_CORE_MODE, static_cast<uint32_t>(mpstx_knownChannelMode(coreMode)));
    storeHost32(body + MPS_STATUS_ENH_MODE, static_cast<uint32_t>(mpstx_knownChannelMode(enhMode)));
    storeHost32(body + MPS_STATUS_RET_CODE, 1);
}

// Requests come from outside the core: a body too short for its fields is answered with
// status 2 and changes nothing.
uint32_t setInfo(mpstxState_t& mps, const clHdr_t& hdr, bool* changed) {
    if (hdr.bodyLen < 4) return 2;
    uint16_t progType = 0;
    uint16_t processing = 0;
    memcpy(&progType, hdr.bodyPtr, 2);
    memcpy(&processing, hdr.bodyPtr + 2, 2);
    // Both limits are tested before anything is stored: type 10 with info 32 gets status 2 and
    // leaves the old type in place too.
    if (progType > largestProgType || processing > largestProcessingInfo) return 2;
    mpstx_setProgTypeExpansion(mps.ruqHdle, progType);
    mps.mpsState.stationInfoProgType = progType;
    mps.mpsState.stationInfoProcessingInfo = processing;
    *changed = true;
    return 1;
}

// Stores both modes as received, then asks for a re-initialisation with the current sizes, so that
// only the modes differ. mpstx_digitalAudio learns from reinitDone when the glue has carried one
// out.
uint32_t setChannelModes(mpstxState_t& mps, const clHdr_t& hdr, bool* changed) {
    if (hdr.bodyLen < 8) return 2;
    mps.mpsState.core = static_cast<int32_t>(loadHost32(hdr.bodyPtr));
    mps.mpsState.enh = static_cast<int32_t>(loadHost32(hdr.bodyPtr + 4));
    const ruqenc_t* ctx = mps.ruqHdle;
    ruqenc_requestReinit(mps.ruqHdle, ctx->curSize[0], ctx->curSize[1], mps.mpsState.core, mps.mpsState.enh);
    *changed = true;
    return 1;
}

}  // namespace

// A refused request still returns 1, because its status 2 travels in the reply; 2 means the
// request could not be unpacked or the reply not sent.
int mpstx_cmdRsp(eexpxState_t* state, const uint8_t* msg, EEXPX_IO_t* out, bool* changed) {
    mpstxState_t& mps = state->mps;
    clHdr_t hdr;
    if (queueUnpackInput(handleOf(mps), msg, &hdr) != HDP_OK) {
        CORE_TRACE(CORE_LOG_ERROR, "hdr_hdp_unpack fail [ %s ]", hdr_hdp_errorText(handleOf(mps)));
        return 2;
    }
    const uint32_t outputTo = queueInputSource(msg);
    switch (hdr.msgId) {
    case EEXPX_MPS_MSG_SET_INFO_ID:
        // setInfo runs while the arguments are evaluated, before any reply buffer is taken. A
        // change therefore stands, with *changed set, even if the reply then fails.
        return reply(mps, hdr, outputTo, 4, fillStatusWord, setInfo(mps, hdr, changed), out);
    case EEXPX_MPS_MSG_GET_INFO_ID: return reply(mps, hdr, outputTo, MPS_GET_INFO_REPLY_SIZE, fillInfo, 1, out);
    case EEXPX_MPS_MSG_STATUS_ID: return reply(mps, hdr, outputTo, MPS_STATUS_REPLY_SIZE, fillStatus, 1, out);
    case EEXPX_MPS_MSG_CHANMODE_ID:
        return reply(mps, hdr, outputTo, 4, fillStatusWord, setChannelModes(mps, hdr, changed), out);
    case EEXPX_MPS_MSG_REINIT_RUQ_ID: return 1;
    // An unknown id is dropped without a reply and does not fail the pass.
    default: CORE_TRACE(CORE_LOG_ERROR, "unknown msg id = %d", static_cast<int>(hdr.msgId)); return 1;
    }
}

int mpstx_sendStateUpdate(eexpxState_t* state, EEXPX_IO_t* out) {
    mpstxState_t& mps = state->mps;
    const clHdr_t hdr{EEXPX_MPS_MSG_ESTATE_UPDATE_ID, 0, 0, sizeof(mpsState_t), nullptr};
    CORE_TRACE(CORE_LOG_DEBUG, "Queing MPS update eState msg");
    const sendResult_t sent = sendMessage(
        mps, hdr, EEXPX_TO_EXPORTER, [&](uint8_t* body) { memcpy(body, &mps.mpsState, sizeof(mpsState_t)); }, out);
    // A header that cannot be packed loses the update; only missing buffers fail the pass.
    return sent == sendResult_t::noBuffer ? 2 : 1;
}
