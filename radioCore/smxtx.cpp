// Service multiplexer: initialisation from the INIT image, the service mode, the importer
// buffering depths, and the multiplexer's steps of each pass.
#include "radioCore/smxtx.h"

#include <cstring>
#include <memory>

#include "osAbstraction/byteOrder.h"
#include "radioCore/bufferPool.h"
#include "radioCore/clOut.h"
#include "radioCore/coreTrace.h"
#include "radioCore/eexpx.h"
#include "radioCore/eexpxState.h"

namespace {

constexpr char coreTraceSource[] = "smxtx";

bool hasCarrier(uint32_t cfg) { return cfg >= FM_HYBRID_MP1_TO_MP11 && cfg <= AM_MA9; }

bool anyAudioChannelSized(const smxState_t& image) {
    for (int32_t c = SMX_P1; c <= SMX_P4; ++c) {
        if (image.smxCfg[c].mpsSize != 0 || image.smxCfg[c].aasSize != 0) return true;
    }
    return false;
}

// The channels and service mode of an image that sizes its channels itself; the sources of
// the active channels with bytes become ready.
int explicitAllocation(const smxState_t& image, uint32_t cfg, smxTxState_t& smx, smxVars_t& vars) {
    for (uint32_t c = 0; c < SMX_NUM_CHANNELS; ++c) {
        if (image.smxActChan[c] != 1) continue;
        if (smx.curState.smxCfg[c].mpsSize != 0) {
            smx.indFlag[c][SMX_SRC_INTERNAL] = 1;
            CORE_TRACE(CORE_LOG_INFO, "activating internal chanId %d", static_cast<int>(c));
        }
        if (smx.curState.smxCfg[c].aasSize != 0) {
            smx.indFlag[c][SMX_SRC_EXTERNAL] = 1;
            CORE_TRACE(CORE_LOG_INFO, "activating external chanId %d", static_cast<int>(c));
        }
    }
    if (!hasCarrier(cfg)) {
        vars.coreChan = SMX_NO_CHANNEL;
        vars.enhChan = SMX_NO_CHANNEL;
        smx.srvMode = 0;
        CORE_TRACE(CORE_LOG_ERROR, "could not determine the Modem service Mode in smx");
        return 2;
    }
    vars.coreChan = smxCarriers[cfg].coreChan;
    vars.enhChan = smxCarriers[cfg].enhChan;
    smx.srvMode = cfg == FM_HYBRID_MP1_TO_MP11 ? smx_fmHybridMode(smx.curState, smx.srvMode)
                                               : static_cast<int32_t>(smxCarriers[cfg].defaultSrvMode);
    return 1;
}

// The configuration's default programme bytes. They go into newState as well: a later
// bit-rate request re-initialises the encoder with newState's sizes of both audio
// channels, and an enhanced stream left at 0 there would be shut down.
int defaultAllocation(uint32_t cfg, uint32_t amFlag, smxTxState_t& smx, smxVars_t& vars) {
    if (!hasCarrier(cfg)) {
        CORE_TRACE(CORE_LOG_ERROR, "could not determine Modem service Mode in smx");
        return 2;
    }
    vars.coreChan = smxCarriers[cfg].coreChan;
    vars.enhChan = smxCarriers[cfg].enhChan;
    smx.srvMode = static_cast<int32_t>(smxCarriers[cfg].defaultSrvMode);
    uint32_t index = 0;
    if (smxtx_getSrvModeIndex(amFlag, smx.srvMode, &index) != 1) return 2;
    for (int32_t c = SMX_P1; c <= SMX_P4; ++c) {
        const smxChanCfg_t allocation{defMpsSize[index][c], 0};
        smx.curState.smxCfg[c] = allocation;
        smx.newState.smxCfg[c] = allocation;
        if (allocation.mpsSize != 0) smx.indFlag[c][SMX_SRC_INTERNAL] = 1;
    }
    CORE_TRACE(CORE_LOG_INFO, "srvMode = %d", static_cast<int>(smx.srvMode));
    return 1;
}

// Where a channel's activity byte and its programme (mps) or importer (aas) size lie in the
// INIT image, for the refusal that names them.
uint32_t activityField(uint32_t channel) {
    return static_cast<uint32_t>(offsetof(EEXPX_INIT_t, smxState) + offsetof(smxState_t, smxActChan) + channel);
}
uint32_t sizeField(uint32_t channel, bool programme) {
    return static_cast<uint32_t>(offsetof(EEXPX_INIT_t, smxState) + offsetof(smxState_t, smxCfg) +
                                 channel * sizeof(smxChanCfg_t) +
                                 (programme ? offsetof(smxChanCfg_t, mpsSize) : offsetof(smxChanCfg_t, aasSize)));
}

// Whether the block flow can serve the allocation in force: every activity byte 0 or 1,
// no negative size, bytes only on channels the service mode carries and within the room
// of their PDU, importer bytes only on active channels, programme bytes only on the core
// and enhanced channels and there with the internal source ready. Within
// these the MPS is asked for at most two channels and the importer for at most three, as
// the indications can list. An allocation outside them would fail the block flow on every
// block, so the INIT is refused instead.
bool servableAllocation(const smxState_t& image, const smxTxState_t& smx, const smxVars_t& vars, uint32_t index) {
    for (uint32_t c = 0; c < SMX_NUM_CHANNELS; ++c) {
        const int chan = static_cast<int>(c);
        if (image.smxActChan[c] > 1) {
            eexpxi_refuseInit(activityField(c), "smxtx init: chanId %d activity %d is neither 0 nor 1", chan,
                              static_cast<int>(image.smxActChan[c]));
            return false;
        }
        if (c == SMX_PIDS) continue;  // forced to its 10 programme bytes
        const smxChanCfg_t& cfg = smx.curState.smxCfg[c];
        if (cfg.mpsSize < 0 || cfg.aasSize < 0) {
            eexpxi_refuseInit(sizeField(c, cfg.mpsSize < 0), "smxtx init: chanId %d negative size [mps %d : aas %d]",
                              chan, static_cast<int>(cfg.mpsSize), static_cast<int>(cfg.aasSize));
            return false;
        }
        if (cfg.mpsSize == 0 && cfg.aasSize == 0) continue;
        if (chanSize[index][c] == 0) {
            eexpxi_refuseInit(sizeField(c, cfg.mpsSize != 0),
                              "smxtx init: chanId %d has no PDU in %s [mps %d : aas %d]", chan,
                              smxModes[index].shortName, static_cast<int>(cfg.mpsSize), static_cast<int>(cfg.aasSize));
            return false;
        }
        if (cfg.mpsSize != 0 && chan != vars.coreChan && chan != vars.enhChan) {
            eexpxi_refuseInit(sizeField(c, true), "smxtx init: chanId %d carries no programme stream, mpsSize %d", chan,
                              static_cast<int>(cfg.mpsSize));
            return false;
        }
        if (cfg.mpsSize != 0 && smx.indFlag[c][SMX_SRC_INTERNAL] != 1) {
            eexpxi_refuseInit(sizeField(c, true), "smxtx init: chanId %d has mpsSize %d but is not active", chan,
                              static_cast<int>(cfg.mpsSize));
            return false;
        }
        // The importer's answers for an inactive channel would be taken unasked.
        if (cfg.aasSize != 0 && image.smxActChan[c] != 1) {
            eexpxi_refuseInit(sizeField(c, false), "smxtx init: chanId %d has aasSize %d but is not active", chan,
                              static_cast<int>(cfg.aasSize));
            return false;
        }
        const int64_t room = chanSize[index][c] - SMX_PDU_CONTROL_BYTES;
        if (int64_t{cfg.mpsSize} + cfg.aasSize > room) {
            eexpxi_refuseInit(sizeField(c, cfg.mpsSize != 0),
                              "smxtx init: chanId %d [mps %d : aas %d] above its %d bytes in %s", chan,
                              static_cast<int>(cfg.mpsSize), static_cast<int>(cfg.aasSize), static_cast<int>(room),
                              smxModes[index].shortName);
            return false;
        }
    }
    return true;
}

// The allocation in force, the service mode and the channel sources of an image: 1, or 2
// when the image cannot be served. Writes only the allocation fields of smx and vars.
int decideAllocation(const smxState_t& image, uint32_t cfg, uint32_t amFlag, smxTxState_t& smx, smxVars_t& vars,
                     uint32_t* index) {
    smx.curState = image;
    smx.newState = image;
    smx.curState.smxCfg[SMX_PIDS] = smxChanCfg_t{SMX_PIDS_BYTES, 0};
    smx.indFlag[SMX_PIDS][SMX_SRC_INTERNAL] = 1;
    const int allocated = anyAudioChannelSized(image) ? explicitAllocation(image, cfg, smx, vars)
                                                      : defaultAllocation(cfg, amFlag, smx, vars);
    if (allocated != 1) return 2;
    if (smxtx_getSrvModeIndex(amFlag, smx.srvMode, index) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "Could not determine service mode index, %s", "returning fail status");
        return 2;
    }
    return servableAllocation(image, smx, vars, *index) ? 1 : 2;
}

}  // namespace

int smxtx_checkImage(const smxState_t* image, uint32_t primaryCarrierCfg) {
    uint32_t amFlag = 0;
    if (primaryCarrierCfg >= AM_HYBRID && primaryCarrierCfg <= AM_MA9) {
        amFlag = 1;
    } else if (primaryCarrierCfg < FM_HYBRID_MP1_TO_MP11 || primaryCarrierCfg > FM_ALL_DIGITAL_MP6) {
        return 2;
    }
    const auto scratch = std::make_unique<smxTxState_t>();
    smxVars_t vars{};
    uint32_t index = 0;
    return decideAllocation(*image, primaryCarrierCfg, amFlag, *scratch, vars, &index);
}

int smxtx_getSrvModeIndex(uint32_t amFlag, int32_t srvMode, uint32_t* index) {
    for (uint32_t i = 0; i < SMX_NUM_MODES; ++i) {
        if (smxModes[i].amFlag == amFlag && static_cast<int32_t>(smxModes[i].srvMode) == srvMode) {
            *index = i;
            return 1;
        }
    }
    CORE_TRACE(CORE_LOG_ERROR, "could not determine the MODEM service mode in smx");
    return 2;
}

int32_t smx_fmHybridMode(const smxState_t& state, int32_t srvMode) {
    const int64_t p3 = state.smxCfg[SMX_P3].aasSize;
    if (p3 == 0) return 1;
    if (p3 + SMX_PDU_CONTROL_BYTES <= chanSize[SMX_MODE_MP2][SMX_P3]) return 2;
    if (p3 + SMX_PDU_CONTROL_BYTES <= chanSize[SMX_MODE_MP3][SMX_P3]) {
        return state.smxCfg[SMX_P4].aasSize != 0 ? 11 : 3;
    }
    return srvMode;
}

int32_t smx_bufferDepth(uint32_t modeIndex, uint32_t chan, int32_t bufferDelayInAlfn) {
    // The quotient of the stored single-precision rates: 1, 8 or 16 (0 for unused channels).
    const auto perFrame = static_cast<int64_t>(chanRate[modeIndex][chan] / SMX_RATE_FRAME);
    const int64_t depth = perFrame * bufferDelayInAlfn;
    if (depth > INT32_MAX) return INT32_MAX;
    if (depth < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(depth);
}

int smxtx_init(const smxState_t* image, eexpxState_t* state) {
    smxTxState_t& smx = state->smx;
    if (smx.smxVarsPtr) {
        CORE_TRACE(CORE_LOG_ERROR, "smxtx init: smxVarsPtr is not NULL !!!!!!");
        return 2;
    }
    // The whole record is cleared: pool buffers come back as their last user left them.
    auto* vars = static_cast<smxVars_t*>(bp_malloc(sizeof(smxVars_t)));
    if (!vars) {
        CORE_TRACE(CORE_LOG_ERROR, "smxtx init smxVarsPtr malloc returned NULL !!!!!!");
        return 2;
    }
    memset(static_cast<void*>(vars), 0, sizeof *vars);
    smx.smxVarsPtr = vars;
    if (hdr_hdp_openCl(&vars->hdpHandle) != HDP_OK) {
        CORE_TRACE(CORE_LOG_ERROR, "smxtx init: unable to init hdp handle !!!!!!");
        return 2;
    }
    vars->hdrSize = static_cast<int32_t>(hdr_hdp_headerSize(vars->hdpHandle));
    for (uint32_t c = 0; c < SMX_NUM_CHANNELS; ++c) {
        smx.indFlag[c][SMX_SRC_INTERNAL] = 0;
        smx.indFlag[c][SMX_SRC_EXTERNAL] = 0;
        smx.rspFifo[c] = eMsgFifo_t{};
        smx.impFifo[c] = eMsgFifo_t{};
        smx.indSeq[c] = 0;
        smx.bufferDepth[c] = 0;
        smx.buffering[c] = 1;
    }
    smx.analogFifo = eMsgFifo_t{};
    queueReleaseAll(&smx.timingQueue);
    queueReleaseAll(&smx.responseQueue);

    const uint32_t cfg = state->core.coreState.primaryCarrierCfg;
    const uint32_t amFlag = state->core.amFlag;
    smx.statusSeq = smx.bufferSeq = smx.bitRateSeq = smx.ackSeq = 0;
    smx.dataSeq = 0;
    smx.analogSeq = 0;
    smx.pidsCount = 0;
    smx.lastInd.amFlag = amFlag;
    uint32_t index = 0;
    if (decideAllocation(*image, cfg, amFlag, smx, *vars, &index) != 1) return 2;
    for (uint32_t c = 0; c < SMX_NUM_CHANNELS; ++c) {
        smx.bufferDepth[c] = smx_bufferDepth(index, c, smx.curState.bufferDelayInAlfn);
    }
    CORE_TRACE(CORE_LOG_INFO, "SMXTX initialized");
    return 1;
}

namespace {

// The sending steps of one timing indication, in their order; the first failure ends them.
int announceBlock(eexpxState_t* state, const coreTimingInd_t& ind, EEXPX_IO_t* out) {
    smxTxState_t& smx = state->smx;
    if (smx_setInds(ind, &smx) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "problem with the smx_setInds");
        return 2;
    }
    if (smx_sisInd(&smx, &state->sis.sisQueue) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "problem with the smx_sisInd");
        return 2;
    }
    if (smx_mpsInd(&smx, &state->mps.mpsQueue) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "problem with the smx_mpsInd");
        return 2;
    }
    if (smx_externInd(&smx, out) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "problem with the smx_externInd");
        return 2;
    }
    CORE_TRACE(CORE_LOG_DEBUG, "smx called externInd ");
    return 1;
}

}  // namespace

int smxtx_processState(eexpxState_t* state, EEXPX_IO_t* out) {
    moduleQueue_t& queue = state->smx.timingQueue;
    queueHalf_t& derived = queue.half[QUEUE_DERIVED];
    if (derived.count == 0) return 1;
    int result = 1;
    for (uint32_t slot = 0; slot < MODULE_QUEUE_SLOTS; ++slot) {
        const uint8_t* msg = derived.slot[slot];
        if (!msg) continue;
        const uint32_t id = loadHost32(msg);
        const uint32_t length = loadHost32(msg + 4);
        if (id == INT_MSG_TIMING_IND && length == CORE_TIMING_IND_SIZE) {
            CORE_TRACE(CORE_LOG_DEBUG, "smx got timing message ");
            if (announceBlock(state, coreTimingInd_load(msg + INT_MSG_HDR_SIZE), out) != 1) result = 2;
        } else {
            CORE_TRACE(CORE_LOG_ERROR, "got unsupported message/size -> %d::%d", static_cast<int>(id),
                       static_cast<int>(length));
        }
        queueReleaseSlot(&queue, QUEUE_DERIVED, slot);
    }
    return result;
}

smxSend_t smx_sendCl(smxVars_t& vars, clHdr_t* hdr, const uint8_t* body, uint32_t outputTo, const char* where,
                     EEXPX_IO_t* out) {
    const bpBuffer header(static_cast<uint8_t*>(bp_malloc(static_cast<uint32_t>(vars.hdrSize))));
    if (!header) {
        CORE_TRACE(CORE_LOG_ERROR, "malloc returned NULL !!!!!");
        return smxSend_t::noBuffer;
    }
    switch (clOut_append(vars.hdpHandle, header.get(), hdr, body, outputTo, out)) {
    case CL_OUT_PACK_FAILED:
        CORE_TRACE(CORE_LOG_ERROR, "hdr_hdp_pack fail [ %s ]", hdr_hdp_errorText(vars.hdpHandle));
        return smxSend_t::packFailed;
    case CL_OUT_APPEND_FAILED:
        CORE_TRACE(CORE_LOG_ERROR, "problem with copyAndBuild in %s", where);
        return smxSend_t::appendFailed;
    case CL_OUT_SENT: break;
    }
    return smxSend_t::sent;
}

int smxtx_destroy(eexpxState_t* state) {
    smxTxState_t& smx = state->smx;
    for (uint32_t c = 0; c < SMX_NUM_CHANNELS; ++c) {
        eMsgFifoFreeAll(&smx.rspFifo[c]);
        eMsgFifoFreeAll(&smx.impFifo[c]);
    }
    eMsgFifoFreeAll(&smx.analogFifo);
    if (smx.smxVarsPtr) {
        hdr_hdp_close(&smx.smxVarsPtr->hdpHandle);
        bp_freebuf(smx.smxVarsPtr);
        smx.smxVarsPtr = nullptr;
    }
    return 1;
}
