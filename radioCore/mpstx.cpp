// Main programme service: initialisation per carrier configuration, the pass over its
// module queue, the channel responses from the PDU FIFOs, and destruction.
#include "radioCore/mpstx.h"

#include <cstring>

#include "osAbstraction/byteOrder.h"
#include "radioCore/bufferPool.h"
#include "radioCore/coreTrace.h"
#include "radioCore/eexpxIo.h"
#include "radioCore/eexpxState.h"
#include "radioCore/mpstxTables.h"
#include "radioCore/ruqenc.h"
#include "radioCore/smxChanMsgs.h"

namespace {

// Runs the main programme service between its module queue and the ruqenc encoder context.
// Initialisation takes the pool buffers, looks up the carrier setup and starts the encoder. Each
// pass then handles queued input (commands, PSD, audio) before the derived half, where channel
// indications are answered with PDUs popped from the encoder's FIFOs and copied into the SMX
// response queue. The passes use the buffers without testing for null, so they need a successful
// initialisation first, and destruction has to come before the next one.
constexpr char coreTraceSource[] = "mpstx";
constexpr int32_t latencySrc = 8;
static_assert(sizeof(ruqenc_t) <= BP_BUF_SIZE[BP_POOL_XL], "the glue's context fits the XL buffer");
static_assert(sizeof(psdState_t) <= BP_BUF_SIZE[BP_POOL_L], "the PSD state fits an L buffer");

// The enhanced stream's requested mode as the glue accepts it: 2, else 0.
int32_t mapEnhMode(int32_t mode) { return mode == 2 ? 2 : 0; }

// Takes the encoder context, the variables with their CL handle, and the PSD state, in that order.
// A context pointer that is still set is refused, so a second initialisation needs mpstx_destroy
// first. What was taken before a failure stays in the state, where mpstx_destroy finds it by its
// non-null pointer.
int takeBuffers(mpstxState_t& mps) {
    if (mps.ruqHdle) {
        CORE_TRACE(CORE_LOG_ERROR, "mpstx init ruqHdle is not NULL !!!!!!");
        return 2;
    }
    mps.ruqHdle = static_cast<ruqenc_t*>(bp_malloc(sizeof(ruqenc_t)));
    if (!mps.ruqHdle) {
        CORE_TRACE(CORE_LOG_ERROR, "mpstx init ruqHdle malloc returned NULL !!!!!!");
        return 2;
    }
    // Pool buffers come back as their last user left them.
    memset(static_cast<void*>(mps.ruqHdle), 0, sizeof(ruqenc_t));
    if (mps.mpsVarsPtr) {
        CORE_TRACE(CORE_LOG_ERROR, "mpstx init is not NULL !!!!!!");
        return 2;
    }
    mps.mpsVarsPtr = static_cast<mpsVars_t*>(bp_malloc(sizeof(mpsVars_t)));
    if (!mps.mpsVarsPtr) {
        CORE_TRACE(CORE_LOG_ERROR, "mpstx init mpsVarsPtr malloc returned NULL !!!!!!");
        return 2;
    }
    memset(static_cast<void*>(mps.mpsVarsPtr), 0, sizeof(mpsVars_t));
    if (hdr_hdp_openCl(&mps.mpsVarsPtr->hdpHandle) != HDP_OK) {
        CORE_TRACE(CORE_LOG_ERROR, "mpstx init: unable to init hdp handle !!!!!!");
        return 2;
    }
    // For a CL handle this is 12, the size of the packed header without a body.
    mps.mpsVarsPtr->hdrSize = hdr_hdp_headerSize(mps.mpsVarsPtr->hdpHandle);
    // This buffer is not cleared here as the two above are; mpstx_init calls initPsd to set its
    // start values.
    mps.psdVars = static_cast<psdState_t*>(bp_malloc(sizeof(psdState_t)));
    if (!mps.psdVars) {
        CORE_TRACE(CORE_LOG_ERROR, "mpstx init: Malloc returned NULL ");
        return 2;
    }
    return 1;
}

// The input area starts as zeros, but both output streams are filled with PSD_FLAG, with their
// sizes, positions and sequence numbers at 0. The default PSD is selected until other code changes
// useDefault.
void initPsd(psdState_t& psd) {
    memset(psd.psdIn, 0, sizeof psd.psdIn);
    psd.psdInLen = 0;
    for (uint32_t s = 0; s < 2; ++s) {
        memset(psd.stream[s].psdOut, PSD_FLAG, sizeof psd.stream[s].psdOut);
        psd.psdNextOut[s] = 0;
        psd.psdAcc[s] = 0;
        psd.stream[s].psdOutSize = 0;
        psd.stream[s].psdSeq = 0;
        psd.stream[s].psdPort = MPS_PSD_PORT;
    }
    psd.useDefault = 1;
    psd.newPsd = 0;
}

hdpHandle_t* handleOf(const mpstxState_t& mps) { return mps.mpsVarsPtr->hdpHandle; }

// Both ranges include their ends. The caller asks only after its switch has found no case, so an
// id that lies in a range but has its own case, such as EEXPX_MPS_MSG_ID3_PSD_ID, is still
// processed.
bool isDroppedSilently(uint32_t id) {
    return (id >= EEXPX_MPS_MSG_ID3_PSD_ID && id <= EEXPX_MPS_MSG_ESTATE_UPDATE_ID) ||
           (id >= EEXPX_MPS_MSG_SET_INFO_ID && id <= EEXPX_MPS_MSG_CHANMODE_ID);
}

// One input-half message. 2 when a PSD or audio message failed: the pass ends.
int handleInput(eexpxState_t* state, uint8_t* msg, EEXPX_IO_t* out, bool* changed) {
    mpstxState_t& mps = state->mps;
    clHdr_t hdr;
    // A message that does not unpack is traced and dropped with result 1, so the messages behind
    // it are still handled.
    if (queueUnpackInput(handleOf(mps), msg, &hdr) != HDP_OK) {
        CORE_TRACE(CORE_LOG_ERROR, "hdr_hdp_unpack fail [ %s ]", hdr_hdp_errorText(handleOf(mps)));
        return 1;
    }
    // Commands are recognised by type before the switch looks at single ids. Their failure is only
    // traced and does not end the pass, unlike a PSD or audio failure.
    if (msgType(hdr.msgId) == MSG_TYPE_CMD) {
        if (mpstx_cmdRsp(state, msg, out, changed) != 1) CORE_TRACE(CORE_LOG_ERROR, "problem w/process MPS CMD/RSP ");
        return 1;
    }
    switch (hdr.msgId) {
    case EEXPX_MPS_MSG_ID3_PSD_ID:
    case EEXPX_MPS_MSG_DEF_PSD_ID:
        CORE_TRACE(CORE_LOG_DEBUG, "GOT PSD Message");
        if (mpstx_psdInput(state, hdr) == 1) return 1;
        CORE_TRACE(CORE_LOG_ERROR, "problem w/processing psd");
        return 2;
    case EEXPX_MPS_MSG_AUDIO_ANLG_PCM_ID:
        if (mpstx_analogAudio(state, hdr) == 1) return 1;
        CORE_TRACE(CORE_LOG_ERROR, "problem w/process Analog audio");
        return 2;
    // The offset of the const bodyPtr is applied to the writable msg: 8 bytes of record words plus
    // the 12-byte CL header put the body 20 bytes in.
    case EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID: {
        // The body lies in the queue's own buffer: the monitor audio may replace its samples.
        uint8_t* body = msg + (hdr.bodyPtr - msg);
        if (mpstx_digitalAudio(state, hdr, body, out) == 1) return 1;
        CORE_TRACE(CORE_LOG_ERROR, "problem w/process Dig audio ");
        return 2;
    }
    default:
        if (!isDroppedSilently(hdr.msgId)) {
            CORE_TRACE(CORE_LOG_ERROR, "msgId %d not supported in msptx", static_cast<int>(hdr.msgId));
        }
        return 1;
    }
}

// PDUs a FIFO holds, less one: the form the hold-back threshold is given in.
uint32_t pdusBeyondOldest(const stfifo_t& fifo) {
    stfifoStat_t stat;
    stfifo_status(&fifo, &stat);
    // Adding numLocs before the modulo keeps the distance right once the in index has wrapped:
    // inIdx 1, outIdx 6 and numLocs 8 give 3. Equal indices give 0.
    return (stat.inIdx - stat.outIdx + stat.numLocs) % stat.numLocs;
}

// Answers an indication with the stream's oldest PDU. 2 when the response could not be
// queued: that PDU is lost, the FIFO goes on with the next.
int answerIndication(eexpxState_t* state, const SMX_CHAN_IND_t& ind) {
    mpstxState_t& mps = state->mps;
    // Channel 0 is served from the first stream, and any other channel id from the second.
    const int32_t s = ind.chanId == 0 ? 0 : 1;
    stfifo_t& fifo = mps.ruqHdle->pduFifo[s];
    // A threshold of 0 turns holding back off. With 3, a distance of 2 leaves the FIFO untouched
    // and the indication is used up without a response; at 3 the oldest PDU goes out.
    if (mps.holdBack[s] != 0) {
        const uint32_t numPdus = pdusBeyondOldest(fifo);
        if (numPdus < static_cast<uint32_t>(mps.holdBack[s])) {
            stfifoStat_t stat;
            stfifo_status(&fifo, &stat);
            CORE_TRACE(CORE_LOG_DEBUG, "numPdus --> %d :: ( %d::%d::%d)", static_cast<int>(numPdus),
                       static_cast<int>(stat.inIdx), static_cast<int>(stat.outIdx), static_cast<int>(stat.numLocs));
            return 1;
        }
    }
    uint8_t* pdu = nullptr;
    uint32_t length = 0;
    // The popped PDU is still read through its pointer further down, so stfifo_free is called only
    // once the copy is made or the response has been given up.
    if (stfifo_pop(&fifo, &pdu, &length) != 1) {
        CORE_TRACE(CORE_LOG_DEBUG, "stfifo empty in mpstx, ignoring ind");
        return 1;
    }
    uint8_t* rsp = nullptr;
    if (queueInMsg(&state->smx.responseQueue, QUEUE_DERIVED, length + SMX_CHAN_RSP_HDR_SIZE + INT_MSG_HDR_SIZE,
                   &rsp) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "problem with mps queueInMsg call");
        stfifo_free(&fifo);
        return 2;
    }
    storeHost32(rsp, INT_MSG_MPS_CHAN_RSP);
    // The length word leaves out the 8-byte internal header: a 100-byte PDU is recorded as 100
    // plus SMX_CHAN_RSP_HDR_SIZE, while the buffer reserved above is 8 bytes larger than that.
    storeHost32(rsp + 4, length + SMX_CHAN_RSP_HDR_SIZE);
    // Value initialisation zeroes the fields not set below, so the response describes a single PDU
    // whose length is also the total.
    SMX_CHAN_RSP_t header{};
    header.chanId = ind.chanId;
    header.alfn = ind.alfn;
    header.blockCount = ind.blockCount;
    header.frameCount = ind.frameCount;
    header.ruqLen[0] = static_cast<int32_t>(length);
    header.ruqSrc[0] = 0;  // the exporter's own MPS
    header.totalLen = static_cast<int32_t>(length);
    smxChanRsp_store(rsp + INT_MSG_HDR_SIZE, header);
    memcpy(rsp + INT_MSG_HDR_SIZE + SMX_CHAN_RSP_HDR_SIZE, pdu, length);
    stfifo_free(&fifo);
    CORE_TRACE(CORE_LOG_DEBUG, "msptx Queued msg Id %d to smxRsp", static_cast<int>(INT_MSG_MPS_CHAN_RSP));
    return 1;
}

// The derived half: indications and re-initialisation requests. 2 when a response could
// not be queued; the pass ends there.
int handleDerived(eexpxState_t* state) {
    mpstxState_t& mps = state->mps;
    queueHalf_t& half = mps.mpsQueue.half[QUEUE_DERIVED];
    // The count drops with each release, so the loop stops after the last message instead of
    // visiting the remaining empty slots.
    for (uint32_t slot = 0; slot < MODULE_QUEUE_SLOTS && half.count != 0; ++slot) {
        const uint8_t* msg = half.slot[slot];
        if (!msg) continue;
        const uint32_t id = loadHost32(msg);
        const uint32_t length = loadHost32(msg + 4);
        const uint8_t* body = msg + INT_MSG_HDR_SIZE;
        int result = 1;
        // The length is checked before the body is read. A known id with too short a body
        // therefore falls through to the last branch and is traced as not supported, without
        // ending the pass.
        if (id == INT_MSG_MPS_CHAN_IND && length >= SMX_CHAN_IND_SIZE) {
            result = answerIndication(state, smxChanInd_load(body));
        } else if (id == INT_MSG_MPS_REINIT && length >= SMX_REINIT_BODY) {
            // The flag is cleared before the request is made, so it cannot still show an earlier
            // re-initialisation as done.
            mps.reinitDone = 0;
            ruqenc_requestReinit(mps.ruqHdle, static_cast<int32_t>(loadHost32(body)),
                                 static_cast<int32_t>(loadHost32(body + 4)), mps.mpsState.core, mps.mpsState.enh);
        } else {
            CORE_TRACE(CORE_LOG_ERROR, "msgId %d not supported in msptx", static_cast<int>(id));
        }
        // The slot is released only after the body has been used, but before the result is tested,
        // so an indication whose response failed is not tried again on the next pass.
        queueReleaseSlot(&mps.mpsQueue, QUEUE_DERIVED, slot);
        if (result != 1) return 2;
    }
    return 1;
}

}  // namespace

// Passes 1, 2 and 4 through and turns anything else into 0, so 3 becomes 0.
int32_t mpstx_knownChannelMode(int32_t mode) { return mode == 1 || mode == 2 || mode == 4 ? mode : 0; }

// Only the low byte of progType counts. Its top bit goes into the last bit of the second byte and
// the other seven form the third: 133 (0x85) gives 0x10, 0x21, 0x05, while 5 gives 0x10, 0x20,
// 0x05.
int mpstx_setProgTypeExpansion(ruqenc_t* ctx, int32_t progType) {
    const auto type = static_cast<uint8_t>(progType);
    const uint8_t expansion[3] = {0x10, static_cast<uint8_t>(type & 0x80 ? 0x21 : 0x20),
                                  static_cast<uint8_t>(type & 0x7F)};
    return ruqenc_setHeaderExpansion(ctx, expansion, sizeof expansion, 0);
}

int mpstx_init(const mpsState_t* image, eexpxState_t* state) {
    mpstxState_t& mps = state->mps;
    // The image is copied, so the analog source chosen below changes this module's state and not
    // the caller's image.
    mps.mpsState = *image;
    if (takeBuffers(mps) != 1) return 2;
    ruqenc_t* ctx = mps.ruqHdle;
    // The two mapped modes are locals for the encoder start; mpsState keeps the values as they
    // were requested.
    const int32_t reqCore = mpstx_knownChannelMode(mps.mpsState.core);
    const int32_t reqEnh = mapEnhMode(mps.mpsState.enh);
    initPsd(*mps.psdVars);

    const uint32_t amFlag = state->core.amFlag;
    const uint32_t cfg = state->core.coreState.primaryCarrierCfg;
    const mpsCarrierSetup_t* setup = mpsFindCarrierSetup(amFlag, cfg);
    // A carrier configuration without a setup fails the initialisation, and it is traced here only
    // in AM. The buffers are already taken by then and stay in the state until mpstx_destroy.
    if (!setup) {
        if (amFlag == 1) CORE_TRACE(CORE_LOG_ERROR, "mpstx priCarrierCfg %d ERROR in AM system Mode !!!!!!", static_cast<int>(cfg));
        return 2;
    }
    const smxState_t& smx = state->smx.curState;
    // A setup without an enhanced channel gives the second stream a PDU size of 0. This also keeps
    // SMX_NO_CHANNEL from being used as an index into smxCfg.
    const int32_t pduSizes[2] = {smx.smxCfg[SMX_P1].mpsSize,
                                 setup->enhChan == SMX_NO_CHANNEL ? 0 : smx.smxCfg[setup->enhChan].mpsSize};
    mps.postDlySrc = setup->postDlySrc;
    mps.holdBack[0] = setup->holdBack[0];
    mps.holdBack[1] = setup->holdBack[1];
    // With onlyReplacesDefault set, a specific source in the image is kept and only EEXPX_DEF is
    // replaced. Without it the setup's source wins in every case.
    if (!setup->onlyReplacesDefault || mps.mpsState.analogSrcCfg == EEXPX_DEF) {
        mps.mpsState.analogSrcCfg = setup->analogSrcCfg;
    }

    mpstx_setProgTypeExpansion(ctx, mps.mpsState.stationInfoProgType);
    ruqenc_setHeaderExpansion(ctx, nullptr, 0, 1);
    mps.preDlyInit[0] = mps.preDlyInit[1] = 0;
    memset(mps.audioWords, 0, sizeof mps.audioWords);
    const int32_t codecMode = setup->codecMode;
    // Codec mode 0 gives 32 and 0, mode 13 gives 4 and 0, and any other mode gives 4 and 32.
    const int32_t framesPerPdu[2] = {codecMode == 0 ? 32 : 4, codecMode == 0 || codecMode == 13 ? 0 : 32};

    CORE_TRACE(CORE_LOG_INFO, "mpstx init maxPduSize( %d :: %d )", static_cast<int>(pduSizes[0]),
               static_cast<int>(pduSizes[1]));
    if (ruqenc_encodeInit(ctx, codecMode, pduSizes, mps.preDlyInit, mps.postDlySrc, latencySrc, 0, 0, framesPerPdu,
                          reqCore, reqEnh) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "mpstx init ruqenc_encodeInit failed !!!!!");
        return 2;
    }
    // Messages that were waiting before the start are discarded, so the first pass begins with an
    // empty queue. This is reached only on success; the failures above leave the queue as it was.
    queueReleaseAll(&mps.mpsQueue);
    return 1;
}

int mpstx_process(eexpxState_t* state, EEXPX_IO_t* out) {
    mpstxState_t& mps = state->mps;
    queueHalf_t& input = mps.mpsQueue.half[QUEUE_INPUT];
    if (input.count != 0) {
        bool changed = false;
        // Messages are handled in slot order, which need not be arrival order. If a pass ends at
        // slot 2, slot 3 and up stay filled, and the next message is placed in slot 0 and handled
        // before them.
        for (uint32_t slot = 0; slot < MODULE_QUEUE_SLOTS && input.count != 0; ++slot) {
            uint8_t* msg = input.slot[slot];
            if (!msg) continue;
            const int result = handleInput(state, msg, out, &changed);
            // The message is released whatever the result, so one that failed is dropped and not
            // repeated. Nothing may use msg or its body after this.
            queueReleaseSlot(&mps.mpsQueue, QUEUE_INPUT, slot);
            if (result != 1) return 2;
        }
        // The flag gathers over the whole input half, so several commands that change the state
        // lead to one update after the last of them.
        if (changed && mpstx_sendStateUpdate(state, out) != 1) return 2;
    }
    // The derived half comes second, so indications are answered after this pass's commands and
    // audio have been handled.
    if (mps.mpsQueue.half[QUEUE_DERIVED].count != 0 && handleDerived(state) != 1) return 2;
    return 1;
}

// Each pointer is tested and then set to null, so this also works after a partial initialisation
// and a second call frees nothing twice. The null pointers are also what lets takeBuffers succeed
// again.
int mpstx_destroy(eexpxState_t* state) {
    mpstxState_t& mps = state->mps;
    if (mps.ruqHdle) {
        // The context is shut down while its buffer is still held; the buffer goes back to the
        // pool afterwards.
        ruqenc_destroy(mps.ruqHdle);
        bp_freebuf(mps.ruqHdle);
        mps.ruqHdle = nullptr;
    }
    if (mps.psdVars) {
        bp_freebuf(mps.psdVars);
        mps.psdVars = nullptr;
    }
    if (mps.mpsVarsPtr) {
        // The CL handle is reached through mpsVarsPtr, so it has to be closed before that buffer
        // is freed.
        hdr_hdp_close(&mps.mpsVarsPtr->hdpHandle);
        bp_freebuf(mps.mpsVarsPtr);
        mps.mpsVarsPtr = nullptr;
    }
    queueReleaseAll(&mps.mpsQueue);
    return 1;
}
