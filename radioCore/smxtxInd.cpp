// The multiplexer's indications: per timing indication, which channel sources are due in
// the service mode on this block, and the indications that ask the station information
// service, the main programme service and the importer for their bytes.
#include "radioCore/coreTrace.h"
#include "radioCore/eexpc.h"
#include "radioCore/eexpxIo.h"
#include "radioCore/eexpxState.h"
#include "radioCore/smxtx.h"

namespace {

constexpr char coreTraceSource[] = "smxtx";

constexpr const char* audioChanNames[] = {"P1", "P2", "P3", "P4"};

// MPS bytes a channel is treated as having: those requested while the MPS has still to
// confirm a size change, otherwise those in force.
int32_t effectiveMps(const smxTxState_t& smx, uint32_t c) {
    const smxResize_t resize = smx.smxVarsPtr->resizeState[c];
    return resize == smxResize_t::stable ? smx.curState.smxCfg[c].mpsSize : smx.newState.smxCfg[c].mpsSize;
}

int32_t effectiveAas(const smxTxState_t& smx, uint32_t c) { return smx.curState.smxCfg[c].aasSize; }

// A due internal source must be ready: false when its previous indication is still
// unanswered.
bool markReady(smxTxState_t& smx, uint32_t c) {
    int32_t& flag = smx.indFlag[c][SMX_SRC_INTERNAL];
    if (flag != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "problem with the smx indFlag");
        return false;
    }
    flag = 2;
    return true;
}

// An internal source is due only when its channel has programme bytes; PIDS whenever the
// schedule says so.
bool markInternal(smxTxState_t& smx, uint32_t c) { return effectiveMps(smx, c) == 0 || markReady(smx, c); }
bool markPids(smxTxState_t& smx) { return markReady(smx, SMX_PIDS); }

// An external source is due whatever its state; a late one is noted.
void markExternal(smxTxState_t& smx, uint32_t c, bool active) {
    if (!active) return;
    int32_t& flag = smx.indFlag[c][SMX_SRC_EXTERNAL];
    if (flag == 4) CORE_TRACE(CORE_LOG_INFO, "missing or delayed ind-rsp for %s", audioChanNames[c]);
    flag = 2;
}

void markExternalBySize(smxTxState_t& smx, uint32_t c) { markExternal(smx, c, effectiveAas(smx, c) != 0); }

// P1 and its importer share, once a block pair in MP5 and MP6.
bool markBlockPairP1(smxTxState_t& smx) {
    if (effectiveMps(smx, SMX_P1) != 0) CORE_TRACE(CORE_LOG_DEBUG, "block pair rate P1 smx indFlag");
    if (!markInternal(smx, SMX_P1)) return false;
    markExternalBySize(smx, SMX_P1);
    return true;
}

// Where an indication stands against the one before.
struct indStep_t {
    uint32_t expected;     // frameCount x 16 + blockCount of the next block
    uint32_t current;      // the same of this indication
    uint32_t frameChange;  // 1 when this block begins a frame
    bool next() const { return current == expected; }
};

int fmInds(const coreTimingInd_t& ind, const indStep_t& step, smxTxState_t& smx) {
    if (!step.next()) {
        CORE_TRACE(CORE_LOG_ERROR, "problem with the smx indFlag");
        return 2;
    }
    if (!markPids(smx)) return 2;
    if (ind.blockCount % 2 == 0) {
        switch (ind.primaryCarrierCfg) {
        case FM_HYBRID_MP1_TO_MP11:
            markExternal(smx, SMX_P3, smx.indFlag[SMX_P3][SMX_SRC_EXTERNAL] != 0);
            markExternal(smx, SMX_P4, smx.indFlag[SMX_P4][SMX_SRC_EXTERNAL] != 0);
            break;
        case FM_ALL_DIGITAL_MP5:
            if (!markBlockPairP1(smx)) return 2;
            markExternalBySize(smx, SMX_P3);
            break;
        case FM_ALL_DIGITAL_MP6:
            if (!markBlockPairP1(smx)) return 2;
            break;
        default: break;
        }
    }
    if (step.frameChange != 1) return 1;
    uint32_t frameChan = SMX_P2;
    switch (ind.primaryCarrierCfg) {
    case FM_HYBRID_MP1_TO_MP11:
        CORE_TRACE(CORE_LOG_DEBUG, "alfn change --> %d", static_cast<int>(ind.alfn));
        frameChan = SMX_P1;
        break;
    case FM_ALL_DIGITAL_MP5:
    case FM_ALL_DIGITAL_MP6: break;
    default: CORE_TRACE(CORE_LOG_ERROR, "problem with the smx indFlag"); return 2;
    }
    if (!markInternal(smx, frameChan)) return 2;
    markExternalBySize(smx, frameChan);
    return 1;
}

int amInds(const coreTimingInd_t& ind, const indStep_t& step, smxTxState_t& smx) {
    if (!step.next()) {
        CORE_TRACE(CORE_LOG_ERROR, "problem with the smx indFlag, %s %d  act = %d", "seq mismatch - exp =",
                   static_cast<int>(step.expected), static_cast<int>(step.current));
        return 2;
    }
    if (ind.blockCount % 2 == 0) {
        if (!markPids(smx) || !markInternal(smx, SMX_P1)) return 2;
        markExternalBySize(smx, SMX_P1);
    }
    if (step.frameChange != 1) return 1;
    switch (ind.primaryCarrierCfg) {
    case AM_HYBRID:
    case AM_ALL_DIGITAL:
        if (!markInternal(smx, SMX_P3)) return 2;
        markExternalBySize(smx, SMX_P3);
        return 1;
    case AM_MA5:
    case AM_MA9: return 1;
    default: CORE_TRACE(CORE_LOG_ERROR, "problem with the smx indFlag"); return 2;
    }
}

SMX_CHAN_IND_t indicationFor(const smxTxState_t& smx, uint32_t chan, int32_t size) {
    const coreTimingInd_t& last = smx.lastInd;
    return SMX_CHAN_IND_t{static_cast<int32_t>(chan), static_cast<int32_t>(last.alfn),
                          static_cast<int32_t>(last.blockCount), static_cast<int32_t>(last.frameCount), size};
}

}  // namespace

int smx_setInds(const coreTimingInd_t& ind, smxTxState_t* smx) {
    // Blocks are numbered frame by frame: each indication must name the block after the
    // last. The first one is taken as the next block.
    indStep_t step;
    step.current = ind.frameCount * CORE_BLOCKS_PER_FRAME + ind.blockCount;
    if (smx->haveInd) {
        step.expected = smx->lastInd.frameCount * CORE_BLOCKS_PER_FRAME + smx->lastInd.blockCount + 1;
        step.frameChange = ind.frameCount - smx->lastInd.frameCount;
    } else {
        step.expected = step.current;
        step.frameChange = ind.blockCount == 0 ? 1 : 0;
    }
    smx->haveInd = 1;
    smx->lastInd = ind;
    return ind.amFlag == 0 ? fmInds(ind, step, *smx) : amInds(ind, step, *smx);
}

int smx_sisInd(smxTxState_t* smx, moduleQueue_t* sisQueue) {
    int32_t& flag = smx->indFlag[SMX_PIDS][SMX_SRC_INTERNAL];
    if (flag != 2) return 1;
    SMX_CHAN_IND_t ind = indicationFor(*smx, SMX_PIDS, smx->curState.smxCfg[SMX_PIDS].mpsSize);
    if (smx->lastInd.amFlag != 0) ind.blockCount /= 2;  // the AM PIDS counts block pairs
    uint8_t body[SMX_CHAN_IND_SIZE];
    smxChanInd_store(body, ind);
    if (eexpc_queueDerivedMsg(sisQueue, INT_MSG_SIS_PIDS_IND, SMX_CHAN_IND_SIZE, body) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "problem with the smx_sisInd queueInMsg call");
        return 2;
    }
    flag = 3;
    return 1;
}

int smx_mpsInd(smxTxState_t* smx, moduleQueue_t* mpsQueue) {
    // The MPS feeds at most its core and its enhanced stream.
    constexpr uint32_t maxMpsChans = 2;
    uint32_t listed[maxMpsChans];
    uint32_t count = 0;
    for (uint32_t c = 0; c < SMX_NUM_CHANNELS; ++c) {
        if (c == SMX_PIDS || effectiveMps(*smx, c) == 0) continue;
        CORE_TRACE(CORE_LOG_DEBUG, "mps Log Chan %d, size %d", static_cast<int>(c),
                   static_cast<int>(smx->curState.smxCfg[c].mpsSize));
        if (count == maxMpsChans) {
            CORE_TRACE(CORE_LOG_ERROR, "problem with the smx_mpsInd, isMpsSupported");
            return 2;
        }
        listed[count++] = c;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t c = listed[i];
        int32_t& flag = smx->indFlag[c][SMX_SRC_INTERNAL];
        if (flag != 2) continue;
        const int32_t size = smx->curState.smxCfg[c].mpsSize;
        uint8_t body[SMX_CHAN_IND_SIZE];
        smxChanInd_store(body, indicationFor(*smx, c, size));
        if (eexpc_queueDerivedMsg(mpsQueue, INT_MSG_MPS_CHAN_IND, SMX_CHAN_IND_SIZE, body) != 1) {
            CORE_TRACE(CORE_LOG_ERROR, "problem with the smx_mpsInd queueInMsg call");
            return 2;
        }
        CORE_TRACE(CORE_LOG_DEBUG, "Sent indication for channel %d of size %d to MPS", static_cast<int>(c),
                   static_cast<int>(size));
        flag = 3;
    }
    return 1;
}

int smx_externInd(smxTxState_t* smx, EEXPX_IO_t* out) {
    CORE_TRACE(CORE_LOG_DEBUG, "into extern Ind");
    constexpr uint32_t maxExternChans = 3;
    uint32_t listed[maxExternChans];
    uint32_t count = 0;
    for (uint32_t c = 0; c < SMX_NUM_CHANNELS; ++c) {
        if (effectiveAas(*smx, c) == 0) continue;
        CORE_TRACE(CORE_LOG_DEBUG, "extern Log Chan %d, size %d", static_cast<int>(c),
                   static_cast<int>(effectiveAas(*smx, c)));
        if (count == maxExternChans) {
            CORE_TRACE(CORE_LOG_ERROR, "problem with the smx_externInd, externLogChans");
            return 2;
        }
        listed[count++] = c;
    }
    smxVars_t& vars = *smx->smxVarsPtr;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t c = listed[i];
        int32_t& flag = smx->indFlag[c][SMX_SRC_EXTERNAL];
        if (flag != 2) continue;
        clHdr_t hdr{EEXPX_SMX_MSG_CHAN_DATA_IND_ID, smx->indSeq[c]++, 0, SMX_CHAN_IND_SIZE, nullptr};
        uint8_t body[SMX_CHAN_IND_SIZE];
        smxChanInd_store(body, indicationFor(*smx, c, smx->curState.smxCfg[c].aasSize));
        if (smx_sendCl(vars, &hdr, body, EEXPX_TO_IMPORTER_DATA, "extern Ind", out) != smxSend_t::sent) return 2;
        flag = 3;
        CORE_TRACE(CORE_LOG_DEBUG, "indFlag for extern %d chanId --> %d", static_cast<int>(flag), static_cast<int>(c));
    }
    return 1;
}
