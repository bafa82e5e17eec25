// Input routing: the routing table, the left-over check, the strobe derivation and the
// requests that get an answer.
#include "radioCore/eexpc.h"

#include "radioCore/coreTrace.h"
#include "radioCore/eexpx.h"
#include "radioCore/eexpxState.h"
#include "radioCore/sistcm.h"

namespace {

// Walks the records of an input once and copies each into the queue of the module its id names,
// without acting on it. eexpc_copyAndDeriveInput first checks that the earlier messages were
// consumed, then sends commands through routeCommand and data through routeData. Digital audio can
// also put a strobe into the derived half of the core queue, which coretx_cycleTiming runs
// afterwards. A copy that fails costs only that one message, whereas a malformed record ends the
// walk.
constexpr char coreTraceSource[] = "eexpc";

// Copies the record into the queue's input half, tracing either text.
bool queueRecord(moduleQueue_t* queue, const uint8_t* record, const char* done, const char* failed) {
    // The result matters only to routeAudio; the other callers ignore it, so a refused copy is
    // traced and routing goes on.
    if (eexpc_queueInputMsg(queue, record) == 1) {
        CORE_TRACE(CORE_LOG_DEBUG, "%s", done);
        return true;
    }
    CORE_TRACE(CORE_LOG_ERROR, "%s", failed);
    return false;
}

// The group taken from the id picks the module: 1 core, 2 multiplexer, 3 SIS, 4 MPS. Ids within a
// group are not checked here; that is left to the module's own handler.
void routeCommand(eexpxState_t* state, const eexpxRecord_t& rec, uint32_t id) {
    switch (msgGroup(id)) {
    case 1:
        queueRecord(&state->core.coreQueue, rec.record, " copy Message to CORE CmdRsp",
                    " failed message copy to CORE CmdRsp");
        break;
    case 2:
        if (eexpc_queueInputMsg(&state->smx.responseQueue, rec.record) == 1) {
            CORE_TRACE(CORE_LOG_DEBUG, " copy Message to SMX ind %s %d", " CmdRsp, outputTo =",
                       static_cast<int>(rec.outputTo));
        } else {
            CORE_TRACE(CORE_LOG_ERROR, " failed message copy to SMX ind CmdRsp");
        }
        break;
    case 3:
        queueRecord(&state->sis.sisQueue, rec.record, " copy Message to SIS CmdRsp",
                    " failed message copy to SIS CmdRsp");
        break;
    case 4:
        queueRecord(&state->mps.mpsQueue, rec.record, " copy Message to MPS CmdRsp",
                    " failed message copy to MPS CmdRsp");
        break;
    default:
        CORE_TRACE(CORE_LOG_ERROR, "unsupported message group %d", static_cast<int>(id & 0xFF000000u));
        break;
    }
}

// Other ids in the audio range are queued for the MPS without a strobe.
bool derivesStrobe(uint32_t id) {
    return id == EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID || id == EEXPX_MPS_MSG_AUDIO_DIG_RUQ_ID ||
           id == EEXPX_MPS_MSG_AUDIO_DIG_RUQC_ID;
}

void routeAudio(eexpxState_t* state, const eexpxRecord_t& rec, uint32_t id) {
    // The audio goes first: if its queue refuses it, no strobe is derived, and the core does not
    // advance for audio that was lost.
    if (!queueRecord(&state->mps.mpsQueue, rec.record, " copy Audio Message to MPS Q",
                     " failed audio message copy to MPS Q")) {
        return;
    }
    // Each such message gives one strobe, so with two strobes a block, two audio messages move the
    // core on by one block.
    if (!derivesStrobe(id) || state->core.coreState.audioStrobeLocked != 1) return;
    CORE_TRACE(CORE_LOG_DEBUG, " deriving STROBE from audio ");
    if (eexpc_queueDerivedMsg(&state->core.coreQueue, INT_MSG_STROBE, 0, nullptr) == 1) {
        CORE_TRACE(CORE_LOG_DEBUG, " copy Strobe Message to core Q");
    } else {
        CORE_TRACE(CORE_LOG_ERROR, " failed strobe message copy to core Q");
    }
}

void routeData(eexpxState_t* state, const eexpxRecord_t& rec, uint32_t id, uint8_t* closeFlag) {
    // CLOSE is not queued; it only sets the flag, and the records behind it are still routed. The
    // flag is never cleared here, so the caller sets it to 0 beforehand.
    if (id == EEXPX_CORE_MSG_STROBE) {
        queueRecord(&state->core.coreQueue, rec.record, " copy Message to CORE Strobe",
                    " failed message copy to CORE Strobe");
    } else if (id == EEXPX_CORE_MSG_CLOSE) {
        *closeFlag = 1;
    } else if (id == EEXPX_SMX_MSG_CHAN_DATA_RSP_ID) {
        queueRecord(&state->smx.responseQueue, rec.record, " copy Message to SMX Rsp",
                    " failed message copy to SMX Rsp");
    } else if (id >= EEXPX_MPS_MSG_ID3_PSD_ID && id <= EEXPX_MPS_MSG_DEF_PSD_ID) {
        queueRecord(&state->mps.mpsQueue, rec.record, " copy Message to MPS PSD",
                    " failed message copy to MPS PSD");
    } else if (id >= EEXPX_MPS_MSG_AUDIO_ANLG_PCM_ID && id <= EEXPX_MPS_MSG_AUDIO_BOTH_RUQC_ID) {
        routeAudio(state, rec, id);
    } else {
        CORE_TRACE(CORE_LOG_ERROR, "unsupported message ID %d", static_cast<int>(id));
    }
}

// Every message must have been taken by its consumer before new ones arrive.
bool leftOver(const eexpxState_t* state) {
    // Each text is a format with a single %d for the count. The first half found non-empty ends
    // the check, so only that one is traced.
    const struct {
        const queueHalf_t& half;
        const char* text;
    } checks[] = {
        {state->core.coreQueue.half[QUEUE_INPUT], "error, core Input Msgs not 0, %d left over"},
        {state->core.coreQueue.half[QUEUE_DERIVED], "error, core Derived Msgs not 0, %d left over"},
        {state->smx.timingQueue.half[QUEUE_INPUT], "error, SMX indication Input Msgs not 0, %d left over"},
        {state->smx.timingQueue.half[QUEUE_DERIVED],
         "error, SMX indication Derived Msgs not 0, %d left over"},
        {state->smx.responseQueue.half[QUEUE_INPUT], "error, SMX response Input Msgs not 0, %d left over"},
        {state->smx.responseQueue.half[QUEUE_DERIVED],
         "error, SMX response Derived Msgs not 0, %d left over"},
        {state->mps.mpsQueue.half[QUEUE_INPUT], "error, MPS Input Msgs not 0, %d left over"},
        {state->sis.sisQueue.half[QUEUE_INPUT], "error, SIS Input Msgs not 0, %d left over"},
        {state->sis.sisQueue.half[QUEUE_DERIVED], "error, SIS Derived Msgs not 0, %d left over"},
    };
    for (const auto& check : checks) {
        if (check.half.count != 0) {
            CORE_TRACE(CORE_LOG_ERROR, check.text, static_cast<int>(check.half.count));
            return true;
        }
    }
    return false;
}

// Notes a CLOSE among the messages without routing any.
void noteClose(const EEXPX_IO_t* in, uint8_t* closeFlag) {
    // The visitor returns false to stop at the first CLOSE. A malformed record ahead of it ends
    // the walk as well, and the CLOSE behind is then not seen.
    const auto visit = [](void* context, uint32_t, const eexpxRecord_t&, const clHdr_t& hdr) {
        if (hdr.msgId != EEXPX_CORE_MSG_CLOSE) return true;
        *static_cast<uint8_t*>(context) = 1;
        return false;
    };
    // The result is ignored because the caller returns 2 in any case.
    eexpxi_forEachMessage(in, visit, closeFlag);
}

}  // namespace

int eexpc_copyAndDeriveInput(const EEXPX_IO_t* in, eexpxState_t* state, uint8_t* closeFlag) {
    if (leftOver(state)) {
        // The host must always be able to close: a CLOSE is noted even so.
        noteClose(in, closeFlag);
        return 2;
    }
    // The visitor captures nothing, so what it needs travels through the context pointer. numMsg
    // is there for the trace alone.
    struct routing_t {
        eexpxState_t* state;
        uint8_t* closeFlag;
        uint32_t numMsg;
    } routing{state, closeFlag, in->numMsg};
    const auto visit = [](void* context, uint32_t, const eexpxRecord_t& rec, const clHdr_t& hdr) {
        auto* r = static_cast<routing_t*>(context);
        CORE_TRACE(CORE_LOG_DEBUG, " msgId-->%d,msgLen-->%d, numMsgs--> %d", static_cast<int>(hdr.msgId),
                   static_cast<int>(rec.msgLen), static_cast<int>(r->numMsg));
        const uint32_t type = msgType(hdr.msgId);
        if (type == MSG_TYPE_CMD) {
            routeCommand(r->state, rec, hdr.msgId);
        } else if (type == MSG_TYPE_DATA) {
            routeData(r->state, rec, hdr.msgId, r->closeFlag);
        } else {
            CORE_TRACE(CORE_LOG_ERROR, "unsupported message type %x", hdr.msgId & 0x00FF0000u);
        }
        // Goes on after unsupported ids and refused copies alike, so one bad message does not cost
        // the ones behind it.
        return true;
    };
    return eexpxi_forEachMessage(in, visit, &routing);
}

// Has to be kept in step with the handlers. For the core, handleCommand replies to just the two
// ids listed here; a command that gains or loses its reply needs the same change in this list.
bool eexpc_answersRequest(uint32_t msgId) {
    switch (msgId) {
    case EEXPX_CORE_MSG_EMB_EXP_STATE_ID:
    case EEXPX_CORE_MSG_ALFN_GPS_LOCKED_ID:
    case EEXPX_SMX_MSG_STATUS_ID:
    case EEXPX_SMX_MSG_SET_BUFFER_ID:
    case EEXPX_SMX_MSG_GET_BUFFER_ID:
    case EEXPX_SMX_MSG_SET_BIT_RATE_CFG_ID:
    case EEXPX_SMX_MSG_SET_BIT_RATE_CFG_ACK_ID:
    case EEXPX_MPS_MSG_SET_INFO_ID:
    case EEXPX_MPS_MSG_GET_INFO_ID:
    case EEXPX_MPS_MSG_STATUS_ID:
    case EEXPX_MPS_MSG_CHANMODE_ID: return true;
    // The SIS commands that get an answer form one unbroken range, both ends included.
    default: return msgId >= EEXPX_SIS_MSG_GET_STATION_INFO && msgId <= EEXPX_SIS_MSG_SET_ID_INFO;
    }
}
