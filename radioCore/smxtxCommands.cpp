// The multiplexer's commands: status, importer buffering depth, and the run-time split of
// each channel's bytes between the MPS and the importer with its pending-change states.
// Every field of a request is read only when the received body holds it.
#include <algorithm>
#include <cstring>

#include "osAbstraction/byteOrder.h"
#include "radioCore/bufferPool.h"
#include "radioCore/coreTrace.h"
#include "radioCore/eexpc.h"
#include "radioCore/eexpxState.h"
#include "radioCore/smxtx.h"

namespace {

// Answers the multiplexer's queued commands and keeps the split of channel bytes consistent while
// an MPS size change is under way. processInputMsgQueue unpacks each waiting message, hands it to
// the handler for its id, and sends whatever reply the handler left in an smxReply_t. A bit-rate
// request is read, checked as a whole and then applied entry by entry: curState holds the sizes in
// force, newState those requested, and resizeState which of them still wait. smxtx_completeResize
// ends that wait when an MPS answer fits the requested size. smxtx_init must have set smxVarsPtr
// before messages are processed.
constexpr char coreTraceSource[] = "smxtx";

// P3 of MA1 takes at most this many importer bytes.
constexpr int32_t SMX_MA1_MAX_P3_AAS = 743;

// A reply as the handlers build it; no body length means no reply.
struct smxReply_t {
    // Set from the source of the received message, so a reply goes back to its sender; the state
    // update names the exporter instead.
    uint32_t outputTo;
    clHdr_t hdr;
    uint8_t body[SMX_STATUS_SIZE];  // the largest reply
};

// The sequence number is taken when the reply is built, so a reply that later fails to pack or
// append has still used its number. The header's body pointer stays null because sendReply passes
// the body separately.
void setReply(smxReply_t* reply, const clHdr_t& request, uint32_t* seqCounter, uint32_t bodyLen) {
    reply->hdr = clHdr_t{request.msgId, (*seqCounter)++, 0, bodyLen, nullptr};
}

void setStatusReply(smxReply_t* reply, const clHdr_t& request, uint32_t* seqCounter, uint32_t status) {
    setReply(reply, request, seqCounter, 4);
    storeHost32(reply->body, status);
}

// The AM flag comes from lastInd, which smxtx_init fills in, so the lookup works before the first
// timing indication has arrived.
bool modeIndexOf(const smxTxState_t& smx, uint32_t* index) {
    if (smxtx_getSrvModeIndex(smx.lastInd.amFlag, smx.srvMode, index) == 1) return true;
    CORE_TRACE(CORE_LOG_ERROR, "Could not determine service mode index, %s", "returning fail status");
    return false;
}

// 2 when no header buffer could be had.
int sendReply(smxVars_t& vars, smxReply_t& reply, EEXPX_IO_t* out) {
    // Only a missing header buffer counts as failure. A pack or append failure is traced in
    // smx_sendCl and the caller goes on with the next message.
    return smx_sendCl(vars, &reply.hdr, reply.body, reply.outputTo, "processInputMsgQueue", out) == smxSend_t::noBuffer
               ? 2
               : 1;
}

void processStatusMsg(eexpxState_t* state, const clHdr_t& request, smxReply_t* reply) {
    smxTxState_t& smx = state->smx;
    uint32_t index = 0;
    // Returning ahead of setReply leaves the body length at 0, so an undetermined mode sends no
    // reply and uses no sequence number.
    if (!modeIndexOf(smx, &index)) return;
    setReply(reply, request, &smx.statusSeq, SMX_STATUS_SIZE);
    uint8_t* body = reply->body;
    memset(body, 0, SMX_STATUS_SIZE);
    storeHost32(body, 1);
    storeHost32(body + 4, state->core.coreState.primaryCarrierCfg);
    storeHost32(body + 8, static_cast<uint32_t>(smx.srvMode));
    memcpy(body + 16, smxModes[index].shortName, SMX_SHORT_NAME_SIZE);
    memcpy(body + 24, smxModes[index].longName, SMX_LONG_NAME_SIZE);
    const smxResize_t* resizeState = smx.smxVarsPtr->resizeState;
    uint32_t entries = 0;
    for (uint32_t c = 0; c < SMX_NUM_CHANNELS; ++c) {
        const smxChanCfg_t& cur = smx.curState.smxCfg[c];
        // Channels without bytes, or without a PDU in this mode, are left out, so entries are
        // packed together and the channel number has to be stored in each.
        if ((cur.mpsSize == 0 && cur.aasSize == 0) || chanSize[index][c] == 0) continue;
        const smxChanCfg_t& requested = smx.newState.smxCfg[c];
        // PIDS reports its whole PDU; the other channels report what is left after the control
        // bytes.
        const int32_t total = c == SMX_PIDS ? chanSize[index][c] : chanSize[index][c] - SMX_PDU_CONTROL_BYTES;
        // While a change waits, the reply shows the requested sizes rather than those in force.
        // With {800, 200} in force and {500, 400} requested, mpsAndAas reports 500 and 400. In
        // state mps the importer size is already settled, so it is read from curState.
        const bool mpsPending = resizeState[c] != smxResize_t::stable;
        const int32_t mps = mpsPending ? requested.mpsSize : cur.mpsSize;
        const int32_t aas = resizeState[c] == smxResize_t::mpsAndAas ? requested.aasSize : cur.aasSize;
        uint32_t rate;
        // The rate travels as the bit pattern of its stored single-precision value, not converted
        // to an integer.
        memcpy(&rate, &chanRate[index][c], sizeof rate);
        // The third entry (entries = 2) starts at 56 + 2 x 20 = 96; an eleventh would end at 276,
        // exactly the size of the reply.
        uint8_t* entry = body + SMX_STATUS_ENTRIES + SMX_STATUS_ENTRY_SIZE * entries;
        storeHost32(entry, c);
        storeHost32(entry + 4, static_cast<uint32_t>(total));
        storeHost32(entry + 8, static_cast<uint32_t>(mps));
        storeHost32(entry + 12, static_cast<uint32_t>(aas));
        storeHost32(entry + 16, rate);
        ++entries;
    }
    // The count can be stored only now, when the skipped channels are known.
    storeHost32(body + 12, entries);
}

// Status 1 when the depth was taken; every channel whose depth changes empties its
// importer ring and starts buffering again.
uint32_t processSetBufferMsg(smxTxState_t& smx, const clHdr_t& request, smxReply_t* reply) {
    // Stays 2 for a short body, a depth out of range or an undetermined mode.
    uint32_t status = 2;
    if (request.bodyLen < 4) {
        CORE_TRACE(CORE_LOG_ERROR, "set buffer message of %d bytes too short", static_cast<int>(request.bodyLen));
    } else if (const auto depth = static_cast<int32_t>(loadHost32(request.bodyPtr));
               depth < 1 || depth > SMX_MAX_BUFFER_DELAY) {
        CORE_TRACE(CORE_LOG_ERROR, "%s %d %s", "Requested buffering depth of", static_cast<int>(depth),
                   "not supported, choose 1 to 20)");
    } else {
        smx.curState.bufferDelayInAlfn = depth;
        uint32_t index = 0;
        if (modeIndexOf(smx, &index)) {
            for (uint32_t c = 0; c < SMX_NUM_CHANNELS; ++c) {
                const int32_t newDepth = smx_bufferDepth(index, c, depth);
                // A channel whose depth stays the same keeps its collected PDUs and is not
                // interrupted. A depth of 5 gives 5, 40 or 80 PDUs for channels of 1, 8 or 16 per
                // frame, while an unused channel stays at 0 and is passed over.
                if (newDepth == smx.bufferDepth[c]) continue;
                eMsgFifoFreeAll(&smx.impFifo[c]);
                smx.bufferDepth[c] = newDepth;
                smx.buffering[c] = 1;
            }
            status = 1;
        }
    }
    setStatusReply(reply, request, &smx.bufferSeq, status);
    return status;
}

void processGetBufferMsg(smxTxState_t& smx, const clHdr_t& request, smxReply_t* reply) {
    setReply(reply, request, &smx.bufferSeq, 8);
    storeHost32(reply->body, static_cast<uint32_t>(smx.curState.bufferDelayInAlfn));
    storeHost32(reply->body + 4, 1);
}

// Lets the requester poll a bit-rate change: 3 while a channel still waits for the MPS, 1 once
// none does. The 1 also makes processInputMsgQueue send a state update.
uint32_t processBitRateAckMsg(smxTxState_t& smx, const clHdr_t& request, smxReply_t* reply) {
    const uint32_t status = smx_resizePending(*smx.smxVarsPtr) ? 3 : 1;
    setStatusReply(reply, request, &smx.ackSeq, status);
    return status;
}

// One entry as received. The channel may be negative or too large until validEntry has accepted
// it, so it must not serve as an index before that.
struct bitRateEntry_t {
    int32_t chan;
    int32_t mpsSize;
    int32_t aasSize;
};

// The request's entries: numActive of them (at most 11), each whole within the body. False
// when the body does not hold them.
bool readBitRateRequest(const clHdr_t& request, bitRateEntry_t* entries, uint32_t* count) {
    // Whole entries present in the body: 136 bytes give (136 - 4) / 12 = 11, 40 bytes give 3. The
    // test for 4 bytes comes first because the unsigned subtraction would wrap on a shorter body.
    const uint32_t held = request.bodyLen < 4 ? 0 : std::min((request.bodyLen - 4) / SMX_BIT_RATE_ENTRY_SIZE,
                                                              SMX_NUM_CHANNELS);
    const int32_t numActive = request.bodyLen < 4 ? 0 : static_cast<int32_t>(loadHost32(request.bodyPtr));
    CORE_TRACE(CORE_LOG_INFO, "Rcvd bitRateCfg info:");
    CORE_TRACE(CORE_LOG_INFO, "\tNum Active Chs: %d", static_cast<int>(numActive));
    // Reads and traces every entry held, even those past numActive; the callers use only the first
    // *count.
    for (uint32_t i = 0; i < held; ++i) {
        const uint8_t* at = request.bodyPtr + 4 + SMX_BIT_RATE_ENTRY_SIZE * i;
        entries[i] = bitRateEntry_t{static_cast<int32_t>(loadHost32(at)), static_cast<int32_t>(loadHost32(at + 4)),
                                    static_cast<int32_t>(loadHost32(at + 8))};
        CORE_TRACE(CORE_LOG_INFO, "\t\tCh %d: mpsSize %d    aasSize %d", static_cast<int>(entries[i].chan),
                   static_cast<int>(entries[i].mpsSize), static_cast<int>(entries[i].aasSize));
    }
    *count = numActive <= 0 ? 0 : std::min(static_cast<uint32_t>(numActive), SMX_NUM_CHANNELS);
    // A numActive of 5 in a 40-byte body is refused, since only 3 entries are there. A numActive
    // of 0 or less is accepted as a request with no entries.
    if (request.bodyLen < 4 || *count > held) {
        CORE_TRACE(CORE_LOG_ERROR, "bit rate request of %d bytes too short, returning fail status",
                   static_cast<int>(request.bodyLen));
        return false;
    }
    return true;
}

// Changes nothing, so a whole request can be checked before its first entry is applied. Capacity
// is left to applyEntry.
bool validEntry(const smxTxState_t& smx, uint32_t cfg, uint32_t index, const bitRateEntry_t& e) {
    const smxVars_t& vars = *smx.smxVarsPtr;
    // The range tests must stay ahead of the validChan lookup, which uses the channel as an index.
    if (e.chan < 0 || e.chan >= static_cast<int32_t>(SMX_NUM_CHANNELS) || validChan[cfg][e.chan] != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "%s%d%s", "Received configuration for invalid chan ", static_cast<int>(e.chan),
                   ". Returning fail status");
        return false;
    }
    // A negative size would later stand for a copy length.
    if (e.mpsSize < 0 || e.aasSize < 0) {
        CORE_TRACE(CORE_LOG_ERROR, "Received negative size for chan %d, returning fail status",
                   static_cast<int>(e.chan));
        return false;
    }
    if (index == SMX_MODE_MA1 && e.chan == SMX_P1 && e.aasSize != 0) {
        CORE_TRACE(CORE_LOG_ERROR, "%s %s %s %d", "Received illegal non-zero AAS size for P1 ",
                   "channel in SET_BIT_RATE_CFG message in", " AM service mode ", static_cast<int>(smx.srvMode));
        return false;
    }
    if (index == SMX_MODE_MA1 && e.chan == SMX_P3 && e.aasSize > SMX_MA1_MAX_P3_AAS) {
        CORE_TRACE(CORE_LOG_ERROR, "Received AAS size %d for P3 above %d in AM service mode %d",
                   static_cast<int>(e.aasSize), static_cast<int>(SMX_MA1_MAX_P3_AAS), static_cast<int>(smx.srvMode));
        return false;
    }
    if (e.mpsSize != 0 && e.chan != vars.coreChan && e.chan != vars.enhChan) {
        CORE_TRACE(CORE_LOG_ERROR, "%s%d%s", "Received configuration for non-mps chan (", static_cast<int>(e.chan),
                   ") with mpsSize > 0, returning fail status");
        return false;
    }
    return true;
}

// Applies one entry; false when it exceeds the channel. *reinit is raised when the MPS
// must re-initialise its encoder.
bool applyEntry(smxTxState_t& smx, uint32_t cfg, uint32_t index, const bitRateEntry_t& e, bool* reinit) {
    const int32_t c = e.chan;
    const int32_t m = e.mpsSize;
    const int32_t a = e.aasSize;
    smxChanCfg_t& cur = smx.curState.smxCfg[c];
    smxResize_t& resizeState = smx.smxVarsPtr->resizeState[c];
    int32_t* flag = smx.indFlag[c];
    // Both later steps read newState: setBitRateCfg takes the encoder's sizes from it, and
    // smxtx_completeResize the sizes to bring into force.
    smx.newState.smxCfg[c] = smxChanCfg_t{m, a};

    const int32_t room = chanSize[index][c] - SMX_PDU_CONTROL_BYTES;
    // In the FM hybrid configuration P3 and P4 may grow up to their MP11 size, whatever the mode.
    const bool hybridP3P4 = cfg == FM_HYBRID_MP1_TO_MP11 && (c == SMX_P3 || c == SMX_P4);
    const int64_t limit = hybridP3P4 ? chanSize[SMX_MODE_MP11][c] - SMX_PDU_CONTROL_BYTES : room;
    // Summed in 64 bits, because two large 32-bit sizes could overflow and slip under the limit.
    if (int64_t{m} + a > limit) {
        CORE_TRACE(CORE_LOG_ERROR, "Channel %d %s [mps %d : aas %d] %s %d", static_cast<int>(c),
                   "reconfiguration values", static_cast<int>(m), static_cast<int>(a), "exceed channel size ",
                   static_cast<int>(room));
        return false;
    }
    // Three cases follow: the MPS shrinks, only the importer shrinks, or neither does. The first
    // is the delicate one, because the MPS may still answer with the old size and its bytes cannot
    // be given away yet.
    if (m < cur.mpsSize) {
        // With no programme bytes left there is no smaller answer to wait for, so the source stops
        // at once.
        if (m == 0) {
            flag[SMX_SRC_INTERNAL] = 0;
            cur.mpsSize = 0;
        } else {
            resizeState = smxResize_t::mps;  // the old size stays until the MPS confirms
            *reinit = true;
        }
        // Tests the importer size against the MPS size still in force. With a room of 1000 and
        // {800, 200} in force, a request for {500, 150} takes the 150 now (950), but {500, 400}
        // would make 1200, so the 400 waits as mpsAndAas. A channel without a PDU in the present
        // mode has no meaningful room and skips the test.
        if (chanSize[index][c] == 0 || int64_t{cur.mpsSize} + a <= room) {
            if (a != cur.aasSize) {
                cur.aasSize = a;
                // Only a source at 0 is made ready; 2 and 3 mark one that is due or awaiting its
                // answer, and overwriting them would lose that state.
                if (flag[SMX_SRC_EXTERNAL] == 0 && a != 0) flag[SMX_SRC_EXTERNAL] = 1;
            }
        } else if (resizeState == smxResize_t::stable) {
            // Reached when the MPS bytes went to 0 and the importer size is above the present
            // mode's room but within the MP11 limit: there is no MPS change to wait for.
            cur.aasSize = a;
        } else {
            resizeState = smxResize_t::mpsAndAas;
        }
    } else if (a < cur.aasSize) {
        // Importer bytes shrink without any confirmation, which frees the room that a larger MPS
        // size may take in the same step.
        cur.aasSize = a;
        if (a == 0) flag[SMX_SRC_EXTERNAL] = 0;
        if (m != cur.mpsSize) {
            cur.mpsSize = m;
            if (flag[SMX_SRC_INTERNAL] == 0 && m != 0) flag[SMX_SRC_INTERNAL] = 1;
            *reinit = true;
        }
    } else {
        // Must compare before the next line overwrites the size in force.
        if (m != cur.mpsSize) *reinit = true;
        cur = smxChanCfg_t{m, a};
        if (flag[SMX_SRC_INTERNAL] == 0 && m != 0) flag[SMX_SRC_INTERNAL] = 1;
        if (flag[SMX_SRC_EXTERNAL] == 0 && a != 0) flag[SMX_SRC_EXTERNAL] = 1;
    }
    if (cfg == FM_HYBRID_MP1_TO_MP11 && c == SMX_P3) smx.srvMode = smx_fmHybridMode(smx.curState, smx.srvMode);
    return true;
}

// After a capacity failure every pending change is abandoned and sources without bytes stop.
void abandonPendingChanges(smxTxState_t& smx) {
    // Sizes that earlier entries already brought into curState stay in force; only the waiting
    // parts are dropped.
    for (uint32_t c = 0; c < SMX_NUM_CHANNELS; ++c) {
        if (smx.curState.smxCfg[c].mpsSize == 0) smx.indFlag[c][SMX_SRC_INTERNAL] = 0;
        if (smx.curState.smxCfg[c].aasSize == 0) smx.indFlag[c][SMX_SRC_EXTERNAL] = 0;
        smx.smxVarsPtr->resizeState[c] = smxResize_t::stable;
    }
}

// The status of a bit-rate request: 1 all applied, 2 refused or stopped at an entry.
uint32_t validateAndApply(eexpxState_t* state, const bitRateEntry_t* entries, uint32_t count, bool* reinit) {
    smxTxState_t& smx = state->smx;
    uint32_t index = 0;
    if (!modeIndexOf(smx, &index)) return 2;
    // A second request would overwrite the newState sizes that smxtx_completeResize still needs
    // for the first.
    if (smx_resizePending(*smx.smxVarsPtr)) {
        CORE_TRACE(CORE_LOG_ERROR, "Previous set bit rate configuration has not %s",
                   "completed, returning fail status");
        return 2;
    }
    const uint32_t cfg = state->core.coreState.primaryCarrierCfg;
    // All entries are checked before any is applied, so an invalid one leaves the allocation
    // untouched. A capacity failure, in contrast, can come after earlier entries have taken
    // effect.
    for (uint32_t i = 0; i < count; ++i) {
        if (!validEntry(smx, cfg, index, entries[i])) return 2;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (!applyEntry(smx, cfg, index, entries[i], reinit)) {
            // Along with this *reinit is cleared, so setBitRateCfg does not send the encoder sizes
            // from an abandoned request.
            abandonPendingChanges(smx);
            *reinit = false;
            return 2;
        }
    }
    return 1;
}

// 2 when the MPS re-initialisation could not be queued: then no reply.
int setBitRateCfg(eexpxState_t* state, const clHdr_t& request, smxReply_t* reply) {
    smxTxState_t& smx = state->smx;
    bitRateEntry_t entries[SMX_NUM_CHANNELS];
    uint32_t count = 0;
    bool reinit = false;
    const uint32_t status = readBitRateRequest(request, entries, &count)
                                ? validateAndApply(state, entries, count, &reinit)
                                : 2;
    if (reinit) {
        const smxVars_t& vars = *smx.smxVarsPtr;
        // SMX_NO_CHANNEL must not index the table, so a missing enhanced stream is sent as 0
        // bytes. The sizes come from newState because curState keeps the old MPS size while a
        // reduction waits.
        const int32_t enh = vars.enhChan == SMX_NO_CHANNEL ? 0 : smx.newState.smxCfg[vars.enhChan].mpsSize;
        if (sendMpsReinitMsg(&state->mps.mpsQueue, smx.newState.smxCfg[vars.coreChan].mpsSize, enh) != 1) {
            CORE_TRACE(CORE_LOG_ERROR, "problem with queueInMsg call from %s", "setBitRateCfg");
            return 2;
        }
    }
    // Status 1 says the request was accepted, not that the MPS has changed over; the acknowledge
    // command reports that.
    setStatusReply(reply, request, &smx.bitRateSeq, status);
    return 1;
}

}  // namespace

int processInputMsgQueue(eexpxState_t* state, EEXPX_IO_t* out) {
    smxTxState_t& smx = state->smx;
    smxVars_t& vars = *smx.smxVarsPtr;
    moduleQueue_t& queue = smx.responseQueue;
    queueHalf_t& input = queue.half[QUEUE_INPUT];
    bool stateUpdate = false;
    int result = 1;
    // The count is read again at each slot, so the walk ends as soon as the half is empty.
    for (uint32_t slot = 0; slot < MODULE_QUEUE_SLOTS && input.count != 0; ++slot) {
        const uint8_t* msg = input.slot[slot];
        if (!msg) continue;
        clHdr_t request;
        if (queueUnpackInput(vars.hdpHandle, msg, &request) != HDP_OK) {
            CORE_TRACE(CORE_LOG_ERROR, "hdr_hdp_unpack fail [ %s ], discarding message",
                       hdr_hdp_errorText(vars.hdpHandle));
            queueReleaseSlot(&queue, QUEUE_INPUT, slot);
            continue;
        }
        CORE_TRACE(CORE_LOG_DEBUG, "Received input message id %d", static_cast<int>(request.msgId));
        // Starts zeroed for each message, so importer responses, unknown ids and handlers that
        // give up leave the body length 0 and nothing is sent.
        smxReply_t reply{};
        reply.outputTo = queueInputSource(msg);
        switch (request.msgId) {
        case EEXPX_SMX_MSG_CHAN_DATA_RSP_ID: smx_importerRsp(&smx, &queue, slot, request); break;
        case EEXPX_SMX_MSG_STATUS_ID:
            processStatusMsg(state, request, &reply);
            CORE_TRACE(CORE_LOG_DEBUG, "Sent SMX STATUS RESPONSE outputTo = %d", static_cast<int>(reply.outputTo));
            break;
        case EEXPX_SMX_MSG_SET_BUFFER_ID:
            if (processSetBufferMsg(smx, request, &reply) == 1) stateUpdate = true;
            break;
        case EEXPX_SMX_MSG_GET_BUFFER_ID:
            processGetBufferMsg(smx, request, &reply);
            stateUpdate = true;
            break;
        case EEXPX_SMX_MSG_SET_BIT_RATE_CFG_ID:
            if (setBitRateCfg(state, request, &reply) != 1) {
                CORE_TRACE(CORE_LOG_ERROR, "problem with setBitRateCfg, no reply sent");
                result = 2;
            }
            break;
        case EEXPX_SMX_MSG_SET_BIT_RATE_CFG_ACK_ID:
            if (processBitRateAckMsg(smx, request, &reply) == 1) stateUpdate = true;
            break;
        default: CORE_TRACE(CORE_LOG_ERROR, "Unrecognized message id = %d", static_cast<int>(request.msgId)); break;
        }
        // The reply holds its own copy of its data, so the slot is released first and does not
        // stay occupied when sending fails. An importer response kept in impFifo has already
        // emptied its slot.
        queueReleaseSlot(&queue, QUEUE_INPUT, slot);
        // A missing buffer ends the pass at once, with later messages still queued and no state
        // update sent. A failed setBitRateCfg only sets the result, and the walk continues.
        if (reply.hdr.bodyLen != 0 && sendReply(vars, reply, out) != 1) return 2;
    }
    // Sent after the walk, so it carries the allocation as the last command of the pass left it.
    if (stateUpdate) {
        smxReply_t update{};
        update.outputTo = EEXPX_TO_EXPORTER;
        // State updates have no counter of their own; their sequence number is 0.
        update.hdr = clHdr_t{EEXPX_SMX_MSG_ESTATE_UPDATE_ID, 0, 0, sizeof(smxState_t), nullptr};
        memcpy(update.body, &smx.curState, sizeof(smxState_t));
        if (sendReply(vars, update, out) != 1) return 2;
    }
    return result;
}

int sendMpsReinitMsg(moduleQueue_t* mpsQueue, int32_t core, int32_t enh) {
    uint8_t body[SMX_REINIT_BODY];
    storeHost32(body, static_cast<uint32_t>(core));
    storeHost32(body + 4, static_cast<uint32_t>(enh));
    if (eexpc_queueDerivedMsg(mpsQueue, INT_MSG_MPS_REINIT, SMX_REINIT_BODY, body) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "problem with queueInMsg call from %s", "sendMpsReinitMsg");
        return 2;
    }
    CORE_TRACE(CORE_LOG_INFO, "Sent reinit msg MPS:  core = %d,  enh = %d", static_cast<int>(core),
               static_cast<int>(enh));
    return 1;
}

bool smx_resizePending(const smxVars_t& vars) {
    return std::any_of(vars.resizeState, vars.resizeState + SMX_NUM_CHANNELS,
                       [](smxResize_t s) { return s != smxResize_t::stable; });
}

void smxtx_completeResize(smxTxState_t* smx, int32_t chan, int32_t length) {
    const smxVars_t* vars = smx->smxVarsPtr;
    // The last test is needed because enhChan may itself be SMX_NO_CHANNEL: such a chan would
    // match it and then index the tables.
    if (!vars || (chan != vars->coreChan && chan != vars->enhChan) || chan == SMX_NO_CHANNEL) return;
    smxResize_t& resizeState = smx->smxVarsPtr->resizeState[chan];
    const smxChanCfg_t& requested = smx->newState.smxCfg[chan];
    // An answer longer than the requested size was still made under the old one. After a cut from
    // 800 to 500, an answer of 800 bytes keeps the channel waiting, while one of 500 or fewer
    // completes the change.
    if (resizeState == smxResize_t::stable || length > requested.mpsSize) return;
    smxChanCfg_t& cur = smx->curState.smxCfg[chan];
    cur.mpsSize = requested.mpsSize;
    // The importer's increase fits only now that the MPS bytes are released: with a room of 1000,
    // 500 + 400 replaces the 800 + 400 that was too large.
    if (resizeState == smxResize_t::mpsAndAas) cur.aasSize = requested.aasSize;
    // Once no channel waits, the acknowledge command answers 1 and a new bit-rate request is no
    // longer refused as pending.
    resizeState = smxResize_t::stable;
}
