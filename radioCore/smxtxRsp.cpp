// The multiplexer's output pass: the answers of the services and of the importer are
// taken in, missing ones given up, and the due channels' PDUs go out with the analog audio
// in one data message for the exciter.
#include <cstring>
#include <utility>

#include "osAbstraction/byteOrder.h"
#include "radioCore/bufferPool.h"
#include "radioCore/coreTrace.h"
#include "radioCore/eexpxIo.h"
#include "radioCore/eexpxState.h"
#include "radioCore/smxtx.h"

namespace {

// Each pass is driven by the per-channel indFlag values, where 3 means an answer is awaited.
// processRsp notes the awaiting channels first, then drains the two queues, which moves accepted
// buffers into rings and sets their flags to 1. The noted channels then get their PDUs, and the
// total size fixes one allocation that is filled front to back: header, analog audio, PDUs in
// channel order. outputStarted holds all output back until a first answer has been accepted.
// Buffers change owner at each step, from queue slot to ring to message, so every refusal has to
// free or release what it holds.
constexpr char coreTraceSource[] = "smxtx";

// The audio bytes an analog audio message carries.
uint32_t analogBytesOf(const uint8_t* msg) {
    // The length word at offset 4 counts the bytes behind the message header, so it includes the
    // analog header. A message no longer than that header gives 0 instead of wrapping the unsigned
    // subtraction. processRsp sizes the output with this function and copyAnalogAudio copies by
    // it, so the two must keep agreeing.
    if (!msg) return 0;
    const uint32_t length = loadHost32(msg + 4);
    return length > SMX_ANALOG_HDR_SIZE ? length - SMX_ANALOG_HDR_SIZE : 0;
}

// AM counts PIDS blocks modulo 8, otherwise modulo 16. The count is advanced in takeServiceRsp and
// stepped back in allocDataCmd, which must both use the same modulus.
uint32_t pidsModulo(const smxTxState_t& smx) { return smx.lastInd.amFlag != 0 ? 8 : 16; }

// The first test keeps SMX_NO_CHANNEL from matching a coreChan or enhChan that holds the same
// value.
bool isAudioChannel(const smxTxState_t& smx, int32_t chan) {
    const smxVars_t& vars = *smx.smxVarsPtr;
    return chan != SMX_NO_CHANNEL && (chan == vars.coreChan || chan == vars.enhChan);
}

// What one output pass builds: the channels due, their PDUs and content bits. Every PDU
// buffer still held goes back to the pools when the pass ends, on every path.
struct smxPass_t {
    // Noted before the queues are read, because an accepted answer overwrites the 3 that marks its
    // channel as due.
    bool due[SMX_NUM_CHANNELS];
    // Filled by prepareChanData; selects the control word in pciCodeWord for the channel's PDU.
    uint32_t content[SMX_NUM_CHANNELS];
    bpBuffer pdu[SMX_NUM_CHANNELS];
};

// An answer of the MPS or the SIS in a derived slot. False when the ring refused it.
bool takeServiceRsp(smxTxState_t& smx, uint32_t slot, uint32_t modeIndex, bool* rspFlag) {
    moduleQueue_t& queue = smx.responseQueue;
    const uint8_t* msg = queue.half[QUEUE_DERIVED].slot[slot];
    const uint32_t id = loadHost32(msg);
    const uint32_t length = loadHost32(msg + 4);
    SMX_CHAN_RSP_t rsp;
    if (!smxChanRsp_parse(msg + INT_MSG_HDR_SIZE, length, &rsp)) {
        CORE_TRACE(CORE_LOG_ERROR, "channel response of %d bytes does not hold its lengths, discarding",
                   static_cast<int>(length));
        queueReleaseSlot(&queue, QUEUE_DERIVED, slot);
        return true;
    }
    // Must come before the cast and the array accesses below, as it is what proves chanId to be in
    // range.
    if (validateIndRsp(&smx, SMX_SRC_INTERNAL, rsp.chanId, modeIndex, length, id, rsp) != 1) {
        queueReleaseSlot(&queue, QUEUE_DERIVED, slot);
        return true;
    }
    const auto chan = static_cast<uint32_t>(rsp.chanId);
    *rspFlag = true;
    if (isAudioChannel(smx, rsp.chanId)) {
        for (uint32_t k = 0; k < SMX_RSP_STREAMS; ++k) {
            // The first stream that has data and a ruqSrc of 0 decides, and the loop ends there.
            // With an mpsSize of 500, a length of 500 is accepted and 501 discards the whole
            // answer.
            if (rsp.ruqLen[k] == 0 || rsp.ruqSrc[k] != 0) continue;
            const int32_t allowed = smx.curState.smxCfg[chan].mpsSize;
            if (rsp.ruqLen[k] > allowed) {
                CORE_TRACE(CORE_LOG_ERROR, "%s %d %s %d %s", "Received MPS response size", static_cast<int>(rsp.ruqLen[k]),
                           "exceeding its allocated size ", static_cast<int>(allowed), " discarding");
                *rspFlag = false;
                queueReleaseSlot(&queue, QUEUE_DERIVED, slot);
                return true;
            }
            smxtx_completeResize(&smx, rsp.chanId, rsp.ruqLen[k]);
            break;
        }
    }
    // From here the buffer belongs to this function until the ring accepts it, hence the explicit
    // free when the push fails.
    uint8_t* kept = queueTakeSlot(&queue, QUEUE_DERIVED, slot);
    if (eMsgFifoPush(&smx.rspFifo[chan], kept) != 1) {
        bp_freebuf(kept);
        return false;
    }
    // Moving from 3 to 1 keeps checkMissingRsp from giving the channel up, and makes
    // validateIndRsp reject a second answer to the same indication.
    smx.indFlag[chan][SMX_SRC_INTERNAL] = 1;
    // The count points at the next block: in FM, 15 wraps to 0, and allocDataCmd steps back to 15
    // for the message header.
    if (chan == SMX_PIDS) smx.pidsCount = (smx.pidsCount + 1) % pidsModulo(smx);
    smx.outputStarted = 1;
    CORE_TRACE(CORE_LOG_DEBUG, "Received ind-resp from MPS/SIS ch = %d", static_cast<int>(chan));
    return true;
}

void dropOldestAnalog(eMsgFifo_t& fifo) {
    void* oldest = nullptr;
    if (eMsgFifoPop(&fifo, &oldest) == 1) bp_freebuf(oldest);
}

// Analog audio in a derived slot: the ring keeps the newest, at most two once output runs.
// 2 when the ring refused it or holds too much.
int takeAnalog(smxTxState_t& smx, uint32_t slot, bool* rspFlag) {
    moduleQueue_t& queue = smx.responseQueue;
    eMsgFifo_t& fifo = smx.analogFifo;
    CORE_TRACE(CORE_LOG_DEBUG, "Received analog audio message, len = %d",
               static_cast<int>(loadHost32(queue.half[QUEUE_DERIVED].slot[slot] + 4)));
    // Makes room before the push. Until output runs, a waiting message is replaced, leaving one;
    // afterwards a ring of two loses its oldest, and the push brings it back to two.
    if (fifo.count > (smx.outputStarted ? 1 : 0)) dropOldestAnalog(fifo);
    uint8_t* msg = queueTakeSlot(&queue, QUEUE_DERIVED, slot);
    int result = 1;
    if (eMsgFifoPush(&fifo, msg) == 1) {
        CORE_TRACE(CORE_LOG_DEBUG, "Put analog audio msg in fifo, addr %x", coreAddr32(msg));
    } else {
        bp_freebuf(msg);
        result = 2;
    }
    // A second waiting message is reason enough to send, even if no service answered in this pass.
    // processRsp then takes one out and leaves one in reserve.
    if (fifo.count > 1) *rspFlag = true;
    if (fifo.count > 2) {
        CORE_TRACE(CORE_LOG_ERROR, "Too much analog data fifoed");
        return 2;
    }
    return result;
}

// Every due channel's PDU, in channel order: data bytes added to *dataBytes.
int prepareDueChannels(smxTxState_t& smx, uint32_t modeIndex, smxPass_t& pass, uint32_t* dataBytes) {
    for (uint32_t c = 0; c < SMX_NUM_CHANNELS; ++c) {
        if (!pass.due[c]) continue;
        // Settles channels that are still at 3 before their data is built, so that they are not
        // due again in the next pass for the same indication.
        checkMissingRsp(&smx, c);
        const int32_t size = chanSize[modeIndex][c];
        CORE_TRACE(CORE_LOG_DEBUG, "Channel %d size: %d", static_cast<int>(c), static_cast<int>(size));
        if (size == 0) {
            CORE_TRACE(CORE_LOG_ERROR, "Indication was sent for channel (%d) %s", static_cast<int>(c),
                       "that is no longer active");
            // Clearing both flags keeps a channel that the current mode does not carry from coming
            // up as due again.
            smx.indFlag[c][SMX_SRC_INTERNAL] = 0;
            smx.indFlag[c][SMX_SRC_EXTERNAL] = 0;
            pass.due[c] = false;
            continue;
        }
        if (prepareChanData(&smx, size, c, &pass.pdu[c], &pass.content[c]) != 1) {
            CORE_TRACE(CORE_LOG_ERROR, "Problem with logical channel %d %s", static_cast<int>(c), "preparation");
            return 2;
        }
        *dataBytes += static_cast<uint32_t>(size);
    }
    return 1;
}

// Reads eleven channel lengths, so chanLen must hold at least that many. The values of out are
// those before this message is handed to smx_sendCl.
void traceDataCmd(const EEX_DATA_CMD_t& head, const clHdr_t& hdr, const EEXPX_IO_t* out) {
    CORE_TRACE(CORE_LOG_DEBUG, "%s %s %d, %s %d, %s %d, %s %d, %s %d", "Building output EEX_DATA_CMD_t:",
               "priSrvMode =", static_cast<int>(head.priSrvMode), "secSrvMode =", static_cast<int>(head.secSrvMode),
               "anlgType =", static_cast<int>(head.anlgType), "anlgAudioLen =", static_cast<int>(head.anlgAudioLen),
               "bodyLen =", static_cast<int>(hdr.bodyLen));
    const int32_t* len = head.chanLen;
    CORE_TRACE(CORE_LOG_DEBUG, "%s %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d", "Logical channel lengths:",
               static_cast<int>(len[0]), static_cast<int>(len[1]), static_cast<int>(len[2]), static_cast<int>(len[3]),
               static_cast<int>(len[4]), static_cast<int>(len[5]), static_cast<int>(len[6]), static_cast<int>(len[7]),
               static_cast<int>(len[8]), static_cast<int>(len[9]), static_cast<int>(len[10]));
    CORE_TRACE(CORE_LOG_DEBUG, "%s bodyLen = %d, numMsgs = %d", "Current output structure values:",
               static_cast<int>(out->bLen), static_cast<int>(out->numMsg));
}

}  // namespace

// Returns 1 when the pass completes, including when there was nothing to send, and 2 when it had
// to stop.
int processRsp(eexpxState_t* state, EEXPX_IO_t* out) {
    smxTxState_t& smx = state->smx;
    // Leaves before either queue is touched, so messages stay queued until a service mode is set.
    if (smx.srvMode == 0) {
        CORE_TRACE(CORE_LOG_DEBUG, "Waiting for service mode to be set");
        return 1;
    }
    uint32_t index = 0;
    if (smxtx_getSrvModeIndex(smx.lastInd.amFlag, smx.srvMode, &index) != 1) return 2;
    smxPass_t pass{};
    for (uint32_t c = 0; c < SMX_NUM_CHANNELS; ++c) {
        // Only 3 makes a channel due. An importer flag of 4, set once its answer was given up,
        // does not trigger output by itself.
        pass.due[c] = smx.indFlag[c][SMX_SRC_INTERNAL] == 3 || smx.indFlag[c][SMX_SRC_EXTERNAL] == 3;
    }
    bool rspFlag = false;
    if (processDerivedMsgQueue(&smx, index, &rspFlag) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "Problem processing derived queue messages, exiting");
        return 2;
    }
    if (processInputMsgQueue(state, out) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "Problem processing input queue messages, exiting");
        return 2;
    }
    uint32_t dataBytes = 0;
    if (smx.outputStarted && prepareDueChannels(smx, index, pass, &dataBytes) != 1) return 2;
    bpBuffer analog;
    // Audio waits in the ring until a service answer or a second audio message has set rspFlag,
    // which ties its departure to the pace of the channel data.
    if (smx.outputStarted && rspFlag && smx.analogFifo.count != 0) {
        void* msg = nullptr;
        eMsgFifoPop(&smx.analogFifo, &msg);
        analog.reset(static_cast<uint8_t*>(msg));
        CORE_TRACE(CORE_LOG_DEBUG, "Take out analog audio from fifo, addr %x", coreAddr32(msg));
        dataBytes += analogBytesOf(analog.get());
    }
    // Returning before allocDataCmd matters: an empty pass must not use up a sequence number.
    if (dataBytes == 0) return 1;

    uint32_t outputTo = 0;
    clHdr_t hdr{};
    EEX_DATA_CMD_t head{};
    bpBuffer msg;
    if (allocDataCmd(&smx, dataBytes, &outputTo, &hdr, &head, &msg) != 1) return 2;
    uint8_t* at = msg.get() + EEX_DATA_CMD_HDR_SIZE;
    uint32_t analogBytes = 0;
    // The audio buffer is handed over by value and is freed when the call returns; the audio comes
    // first, directly behind the header space.
    copyAnalogAudio(&smx, std::move(analog), at, &analogBytes);
    head.anlgAudioLen = static_cast<int32_t>(analogBytes);
    at += analogBytes;
    for (uint32_t c = 0; c < SMX_NUM_CHANNELS; ++c) {
        if (!pass.due[c] || !pass.pdu[c]) {
            // A channel without a PDU takes no space in the body, and its zero length is what
            // shows that.
            head.chanLen[c] = 0;
            continue;
        }
        // Must be the same table entry that prepareDueChannels added to dataBytes, or the copies
        // would not fit the allocation.
        const int32_t size = chanSize[index][c];
        head.chanLen[c] = size;
        memcpy(at, pass.pdu[c].get(), static_cast<size_t>(size));
        // PIDS is used whole; every other PDU carries its control word.
        if (c != SMX_PIDS) smxtx_insertFlag(at, static_cast<uint32_t>(size), pciCodeWord[pass.content[c]]);
        at += size;
        pass.pdu[c].reset();
    }
    // The header can be written only now, since the audio length and the channel lengths were
    // filled in along the way.
    eexDataCmd_store(msg.get(), head);
    traceDataCmd(head, hdr, out);
    CORE_TRACE(CORE_LOG_DEBUG, "MsgId = %d  seqNum = %d", static_cast<int>(hdr.msgId), static_cast<int>(hdr.seqNum));
    // A header that does not pack drops the message; the pass goes on.
    switch (smx_sendCl(*smx.smxVarsPtr, &hdr, msg.get(), outputTo, "processRsp", out)) {
    case smxSend_t::noBuffer:
    case smxSend_t::appendFailed: return 2;
    case smxSend_t::packFailed:
    case smxSend_t::sent: break;
    }
    return 1;
}

int processDerivedMsgQueue(smxTxState_t* smx, uint32_t modeIndex, bool* rspFlag) {
    queueHalf_t& derived = smx->responseQueue.half[QUEUE_DERIVED];
    int result = 1;
    // Slots may have gaps, so empty ones are skipped, and the scan ends early once the count
    // reaches 0.
    for (uint32_t slot = 0; slot < MODULE_QUEUE_SLOTS && derived.count != 0; ++slot) {
        const uint8_t* msg = derived.slot[slot];
        if (!msg) continue;
        const uint32_t id = loadHost32(msg);
        CORE_TRACE(CORE_LOG_DEBUG, "Received derived message id %d", static_cast<int>(id));
        switch (id) {
        case INT_MSG_MPS_CHAN_RSP:
        case INT_MSG_SIS_PIDS_RSP:
            // A refused service answer is remembered in the result but the scan goes on; a refused
            // analog message ends it at once and leaves the later slots queued.
            if (!takeServiceRsp(*smx, slot, modeIndex, rspFlag)) result = 2;
            break;
        case INT_MSG_ANALOG_AUDIO:
            if (takeAnalog(*smx, slot, rspFlag) != 1) return 2;
            break;
        default:
            CORE_TRACE(CORE_LOG_ERROR, "Unrecognized msg id %d", static_cast<int>(id));
            queueReleaseSlot(&smx->responseQueue, QUEUE_DERIVED, slot);
            break;
        }
    }
    return result;
}

// Every rejection returns with the slot still in the queue, so releasing it is left to the caller.
// Only an accepted answer is taken out and moved to the channel's importer ring.
void smx_importerRsp(smxTxState_t* smx, moduleQueue_t* queue, uint32_t slot, const clHdr_t& request) {
    // The importer is a peer on the network: its lengths are checked against what arrived
    // before anything is read by them.
    SMX_CHAN_RSP_t rsp;
    if (!smxChanRsp_parse(request.bodyPtr, request.bodyLen, &rsp)) {
        CORE_TRACE(CORE_LOG_ERROR, "Received importer response of %d bytes %s", static_cast<int>(request.bodyLen),
                   "whose lengths exceed its body, discarding");
        return;
    }
    uint32_t index = 0;
    if (smxtx_getSrvModeIndex(smx->lastInd.amFlag, smx->srvMode, &index) != 1) return;
    if (validateIndRsp(smx, SMX_SRC_EXTERNAL, rsp.chanId, index, request.bodyLen, request.msgId, rsp) != 1) return;
    const auto chan = static_cast<uint32_t>(rsp.chanId);
    const int32_t allowed = smx->curState.smxCfg[chan].aasSize;
    if (rsp.totalLen > allowed) {
        CORE_TRACE(CORE_LOG_ERROR, "Received AAS response size %d %s %d %s", static_cast<int>(rsp.totalLen),
                   "exceeding the size of its allocation ", static_cast<int>(allowed), " discarding");
        return;
    }
    uint8_t* kept = queueTakeSlot(queue, QUEUE_INPUT, slot);
    if (eMsgFifoPush(&smx->impFifo[chan], kept) != 1) {
        bp_freebuf(kept);
        return;
    }
    // Also replaces a 4, so a late answer ends the given-up state.
    smx->indFlag[chan][SMX_SRC_EXTERNAL] = 1;
    smx->outputStarted = 1;
    CORE_TRACE(CORE_LOG_DEBUG, "Received ind-rsp from Importer id = %d", static_cast<int>(chan));
}

int validateIndRsp(smxTxState_t* smx, int source, int32_t chan, uint32_t modeIndex, uint32_t length,
                   uint32_t msgId, const SMX_CHAN_RSP_t& rsp) {
    // Checked first because chan indexes every table below, and both callers use it as an unsigned
    // index once this returns 1.
    if (chan < 0 || chan >= static_cast<int32_t>(SMX_NUM_CHANNELS)) {
        CORE_TRACE(CORE_LOG_ERROR, "got resp message for channel %d, no such channel", static_cast<int>(chan));
        return 2;
    }
    const smxChanCfg_t& cur = smx->curState.smxCfg[chan];
    const bool carried = chanSize[modeIndex][chan] != 0;
    const int32_t flag = smx->indFlag[chan][source == SMX_SRC_EXTERNAL ? SMX_SRC_EXTERNAL : SMX_SRC_INTERNAL];
    switch (source) {
    case SMX_SRC_INTERNAL:
        if (cur.mpsSize == 0 || !carried) {
            CORE_TRACE(CORE_LOG_ERROR, "%s %d %s %d", "got resp message of size", static_cast<int>(length),
                       "for 0 length channel", static_cast<int>(chan));
            // Stops the wait: with the flag at 1, the channel is no longer due on account of the
            // service.
            smx->indFlag[chan][SMX_SRC_INTERNAL] = 1;
            return 2;
        }
        // An internal answer counts only while one is awaited. A duplicate finds 1 and is refused,
        // unlike an importer answer, which is accepted in any state.
        if (flag == 3) return 1;
        CORE_TRACE(CORE_LOG_ERROR, "%s %d %s %d :: chanId %d indFlag %d", "got unexpected message id",
                   static_cast<int>(msgId), " of size ->", static_cast<int>(length), static_cast<int>(chan),
                   static_cast<int>(flag));
        return 2;
    case SMX_SRC_EXTERNAL:
        if (cur.aasSize == 0 || !carried) {
            CORE_TRACE(CORE_LOG_ERROR, "%s %d %s %d", "got resp message of size", static_cast<int>(length),
                       "for 0 length channel", static_cast<int>(chan));
            return 2;
        }
        // An unsolicited answer is noted and used all the same.
        if (flag != 3 && flag != 4) {
            // States 3 and 4 skip this trace: 4 means the answer was given up earlier and is
            // merely late.
            CORE_TRACE(CORE_LOG_ERROR, "%s %d %s %d :: %s %d %s %d %s %d", "got unexpected message id",
                       static_cast<int>(msgId), " of size ->", static_cast<int>(length), "chan ", static_cast<int>(chan),
                       "at alfn ", static_cast<int>(rsp.alfn), "and block count", static_cast<int>(rsp.blockCount));
        }
        return 1;
    default:
        CORE_TRACE(CORE_LOG_ERROR, "Invalid indication type %d passed in to %s", source, "validateIndRsp function");
        return 2;
    }
}

// The two sources are given up differently. A service flag goes to 1, so its late answer is
// refused; an importer flag goes to 4, so its late answer is still expected and used.
void checkMissingRsp(smxTxState_t* smx, uint32_t chan) {
    int32_t* flag = smx->indFlag[chan];
    if (flag[SMX_SRC_INTERNAL] == 3) {
        CORE_TRACE(CORE_LOG_INFO, "No response received from exporter for ch %d %s", static_cast<int>(chan),
                   "indication, default data will be sent");
        flag[SMX_SRC_INTERNAL] = 1;
    }
    if (flag[SMX_SRC_EXTERNAL] == 3) flag[SMX_SRC_EXTERNAL] = 4;
}

int allocDataCmd(smxTxState_t* smx, uint32_t dataBytes, uint32_t* outputTo, clHdr_t* hdr, EEX_DATA_CMD_t* head,
                 bpBuffer* msg) {
    // dataBytes must already cover audio and PDUs, as the caller fills the buffer without further
    // checks.
    const uint32_t bodyLen = dataBytes + EEX_DATA_CMD_HDR_SIZE;
    msg->reset(static_cast<uint8_t*>(bp_malloc(bodyLen)));
    if (!*msg) {
        CORE_TRACE(CORE_LOG_ERROR, "Problem allocating memory, exiting");
        return 2;
    }
    const bool am = smx->lastInd.amFlag != 0;
    *hdr = clHdr_t{am ? EEX_DATA_CMD_AM_ID : EEX_DATA_CMD_FM_ID, smx->dataSeq++, 0, bodyLen, nullptr};
    *outputTo = EEXPX_TO_EXCITER;
    *head = EEX_DATA_CMD_t{};
    head->priSrvMode = smx->srvMode;
    head->secSrvMode = 0;
    // The block of the PIDS answer just taken in.
    head->blockCount = static_cast<int32_t>((smx->pidsCount + pidsModulo(*smx) - 1) % pidsModulo(*smx));
    head->anlgType = EEX_ANLG_TYPE;
    CORE_TRACE(CORE_LOG_DEBUG, "e2xMsg addr = %p, e2xMsgData addr = %p, sizeof e2xMsg = %d",
               static_cast<void*>(msg->get()), static_cast<void*>(msg->get() + EEX_DATA_CMD_HDR_SIZE),
               static_cast<int>(EEX_DATA_CMD_HDR_SIZE));
    return 1;
}

// Always returns 1; a null message just yields 0 bytes. dest needs room for the count
// analogBytesOf gives.
int copyAnalogAudio(smxTxState_t* smx, bpBuffer msg, uint8_t* dest, uint32_t* bytes) {
    *bytes = 0;
    if (!msg) return 1;
    const uint8_t* body = msg.get() + INT_MSG_HDR_SIZE;
    const auto seq = static_cast<int32_t>(loadHost32(body));
    // Adding in unsigned arithmetic lets the number wrap past the largest int32_t without signed
    // overflow.
    const int32_t expected = static_cast<int32_t>(static_cast<uint32_t>(smx->analogSeq) + 1);
    if (seq != expected) {
        CORE_TRACE(CORE_LOG_ERROR, "%s : %s %d %s %d", "Sequence number mismatch for analog audio", "Expected -",
                   static_cast<int>(expected), "Received -", static_cast<int>(seq));
    }
    // A gap is only traced, and counting resumes from what arrived: after 7, a 10 is reported
    // against the expected 8, and 11 is expected next.
    smx->analogSeq = seq;
    *bytes = analogBytesOf(msg.get());
    CORE_TRACE(CORE_LOG_DEBUG, "Sending %d analog audio samples to Exciter", static_cast<int>(*bytes));
    memcpy(dest, body + SMX_ANALOG_HDR_SIZE, *bytes);
    return 1;
}
