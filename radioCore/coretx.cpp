// Core timing: strobes advance blocks and the ALFN; each new block is announced to the
// multiplexer and answered by one timing message for the exciter.
#include "radioCore/coretx.h"

#include <cstring>

#include "osAbstraction/byteOrder.h"
#include "radioCore/alfnTime.h"
#include "radioCore/bufferPool.h"
#include "radioCore/clOut.h"
#include "radioCore/coreTrace.h"
#include "radioCore/eexpc.h"
#include "radioCore/eexpx.h"
#include "radioCore/eexpxState.h"

namespace {

// Turns strobes into blocks and frames and answers the core's commands. A call with messages first
// runs coretx_cycleTiming, which feeds the queued strobes to core_cycleStrobe; at a block boundary
// that puts an indication in the multiplexer's timing queue and a request in the derived half of
// the core's own queue. coretx_critTiming then turns the requests into exciter messages, and
// coretx_cmdRsp takes the commands that cycleTiming left in the input half. The steps share
// coretxState_t and must run in this order. Whatever stays in either half of the core queue makes
// the router refuse the next input that holds messages.
constexpr char coreTraceSource[] = "coretx";

// Message ids that stay in the input half for coretx_cmdRsp.
bool isCoreMessage(uint32_t id) {
    // The second range also takes in command ids without a handler of their own, so these reach
    // the default case of handleCommand instead of being dropped by coretx_cycleTiming. That
    // function tests for STROBE first, so a strobe does not get this far.
    return (id >= EEXPX_CORE_MSG_STROBE && id <= EEXPX_CORE_MSG_CLOSE) ||
           (id >= 0x01020001u && id <= EEXPX_CORE_MSG_ALFN_GPS_LOCKED_ID);
}

int computeAlfn(const uint32_t* time, uint32_t* alfn) {
    if (alfnFromGpsTime(time[0], time[1], time[2], time[3], time[4], time[5], alfn) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "problem with alfn computation");
        return 2;
    }
    return 1;
}

// Valid only once coretx_init has taken coreVars; before that, and after coretx_destroy, the
// pointer is null.
hdpHandle_t* handleOf(const coretxState_t& core) { return core.coreVars->hdpHandle; }

// On false the header must not be used. Both callers then release the slot, so a message that does
// not unpack is dropped and cannot block the next input.
bool unpackQueued(const coretxState_t& core, const uint8_t* msg, clHdr_t* hdr) {
    if (queueUnpackInput(handleOf(core), msg, hdr) == HDP_OK) return true;
    CORE_TRACE(CORE_LOG_ERROR, "hdr_hdp_unpack fail [ %s ]", hdr_hdp_errorText(handleOf(core)));
    return false;
}

// Takes a body buffer of bodyLen and a header buffer, lets fill write the body and appends
// the reply with the request's id, SEQ and rsr. 2 when a buffer could not be had.
template <typename Fill>
int sendReply(coretxState_t& core, const clHdr_t& request, uint32_t outputTo, uint32_t bodyLen, Fill fill,
              EEXPX_IO_t* out) {
    // Both buffers are taken before anything is written, so a shortage leaves the output as it
    // was. Nothing here clears the body, so fill has to write all bodyLen bytes. A failed pack or
    // append is only traced and still gives 1: the command counts as handled although no reply
    // went out.
    hdpHandle_t* handle = handleOf(core);
    auto* body = static_cast<uint8_t*>(bp_malloc(bodyLen));
    auto* header = static_cast<uint8_t*>(bp_malloc(hdr_hdp_headerSize(handle)));
    if (!body || !header) {
        if (body) bp_freebuf(body);
        if (header) bp_freebuf(header);
        CORE_TRACE(CORE_LOG_ERROR, "Malloc returned NULL !!!!!!");
        return 2;
    }
    fill(body);
    // The body pointer stays null because clOut_append gets the body as an argument of its own.
    clHdr_t hdr{request.msgId, request.seqNum, request.rsr, bodyLen, nullptr};
    switch (clOut_append(handle, header, &hdr, body, outputTo, out)) {
    case CL_OUT_PACK_FAILED: CORE_TRACE(CORE_LOG_ERROR, "hdr_hdp_pack fail [ %s ]", hdr_hdp_errorText(handle)); break;
    case CL_OUT_APPEND_FAILED: CORE_TRACE(CORE_LOG_ERROR, "copyAndBuild problem in core cmdRsp"); break;
    case CL_OUT_SENT: break;
    }
    bp_freebuf(body);
    bp_freebuf(header);
    return 1;
}

// With the status word in bytes 0 to 3, the core part starts at 4 and, being 48 bytes, ends at 52,
// where the multiplexer's begins. The next two start at 160 and 828, and the last ends at 856. A
// field added to one of the state structs breaks the build here until the offsets follow.
static_assert(CORE_DUMP_SMX == CORE_DUMP_CORE + sizeof(coreState_t) &&
                  CORE_DUMP_SIS == CORE_DUMP_SMX + sizeof(smxState_t) &&
                  CORE_DUMP_MPS == CORE_DUMP_SIS + sizeof(sisState_t) &&
                  CORE_STATE_DUMP_SIZE == CORE_DUMP_MPS + sizeof(mpsState_t),
              "the state dump is the INIT image behind a status word");

// Writes all CORE_STATE_DUMP_SIZE bytes, as sendReply needs. The core part is the live copy, so it
// shows a GPS lock and time taken since the INIT.
void fillStateDump(const eexpxState_t* state, uint8_t* body) {
    storeHost32(body, 1);
    memcpy(body + CORE_DUMP_CORE, &state->core.coreState, sizeof(coreState_t));
    memcpy(body + CORE_DUMP_SMX, &state->smx.curState, sizeof(smxState_t));
    memcpy(body + CORE_DUMP_SIS, &state->sis.sisStateCopy, sizeof(sisState_t));
    memcpy(body + CORE_DUMP_MPS, &state->mps.mpsState, sizeof(mpsState_t));
}

// The time of a lock is taken only when the lock byte is 1; the next strobe computes the
// ALFN from it if the INIT was not locked. A body too short to hold the fields is refused.
uint32_t takeGpsLock(coretxState_t& core, const clHdr_t& hdr) {
    // The lock byte is at offset 24, so 25 bytes are the least that will do. The time values fill
    // bytes 0 to 19; the word at 20 is not read.
    if (hdr.bodyLen <= CORE_GPS_LOCK_FLAG) {
        CORE_TRACE(CORE_LOG_ERROR, "GPS lock message of %d bytes too short", static_cast<int>(hdr.bodyLen));
        return 2;
    }
    // With another lock byte nothing is stored, but the request still succeeds with status 1.
    if (hdr.bodyPtr[CORE_GPS_LOCK_FLAG] == 1) {
        // Five of the six time values are replaced; alfnTime[5] keeps what the INIT gave and goes
        // into the next ALFN computation with them.
        for (uint32_t i = 0; i < CORE_GPS_LOCK_TIME_VALUES; ++i) {
            core.coreState.alfnTime[i] = loadHost32(hdr.bodyPtr + 4 * i);
        }
        core.coreState.gpsLocked = 1;
    }
    return 1;
}

void setLogLevels(const clHdr_t& hdr) {
    // Two words of four bytes are read below. A shorter body is traced and ignored, and the sender
    // gets no answer in either case.
    if (hdr.bodyLen < 8) {
        CORE_TRACE(CORE_LOG_ERROR, "log level message of %d bytes too short", static_cast<int>(hdr.bodyLen));
        return;
    }
    const uint32_t display = loadHost32(hdr.bodyPtr);
    const uint32_t file = loadHost32(hdr.bodyPtr + 4);
    coreInvalidValue(0, &file);
    coreInvalidValue(1, &display);
}

// One command; 2 when its reply could not be had.
int handleCommand(eexpxState_t* state, const clHdr_t& hdr, uint32_t outputTo, EEXPX_IO_t* out) {
    // The result tells only whether a reply buffer was had. An unknown id gives 1 as well, so that
    // coretx_cmdRsp releases its slot.
    coretxState_t& core = state->core;
    switch (hdr.msgId) {
    case EEXPX_CORE_MSG_STATUS_ID: CORE_TRACE(CORE_LOG_INFO, "core status not yet implemented"); return 1;
    case EEXPX_CORE_MSG_SET_LOG_LVL_ID: setLogLevels(hdr); return 1;
    case EEXPX_CORE_MSG_EMB_EXP_STATE_ID:
        return sendReply(core, hdr, outputTo, CORE_STATE_DUMP_SIZE,
                         [state](uint8_t* body) { fillStateDump(state, body); }, out);
    case EEXPX_CORE_MSG_ALFN_GPS_LOCKED_ID: {
        // A refused lock message is answered too: the 2 travels to the sender in the reply body
        // and does not fail the step.
        const uint32_t status = takeGpsLock(core, hdr);
        return sendReply(core, hdr, outputTo, 4, [status](uint8_t* body) { storeHost32(body, status); }, out);
    }
    // These two ids are accepted without a trace or an answer, unlike the unknown ids below.
    case 0x01020001u:
    case 0x01020004u: return 1;
    default: CORE_TRACE(CORE_LOG_ERROR, "Unrecognized message id = %d", static_cast<int>(hdr.msgId)); return 1;
    }
}

}  // namespace

// The offsets are the format that coreTimingInd_load reads back, so both change together, along
// with CORE_TIMING_IND_SIZE (five words, 20 bytes).
void coreTimingInd_store(uint8_t* body, const coreTimingInd_t& ind) {
    storeHost32(body, ind.alfn);
    storeHost32(body + 4, ind.blockCount);
    storeHost32(body + 8, ind.frameCount);
    storeHost32(body + 12, ind.amFlag);
    storeHost32(body + 16, ind.primaryCarrierCfg);
}

coreTimingInd_t coreTimingInd_load(const uint8_t* body) {
    return coreTimingInd_t{loadHost32(body), loadHost32(body + 4), loadHost32(body + 8), loadHost32(body + 12),
                           loadHost32(body + 16)};
}

// Expects a zeroed record: a refusal before coreVars is assigned leaves that pointer as it came,
// and coretx_destroy, which runs after a failed init too, tests it for null. Nothing is undone
// here on failure.
int coretx_init(const coreState_t* image, eexpxState_t* state) {
    coretxState_t& core = state->core;
    core.coreState = *image;
    const uint32_t* time = core.coreState.alfnTime;
    if (computeAlfn(time, &core.alfn) != 1) return 2;
    // Remembers whether the start ALFN was computed under a lock. If it was, core_cycleStrobe does
    // not compute it again, whatever lock messages follow.
    core.alfnGpsLocked = core.coreState.gpsLocked;
    CORE_TRACE(CORE_LOG_INFO, "Time: %d %d %02d:%02d:%02d (%02d), Start ALFN --> %d :: alfnGpsLocked --> %d",
               static_cast<int>(time[0]), static_cast<int>(time[1]), static_cast<int>(time[2]),
               static_cast<int>(time[3]), static_cast<int>(time[4]), static_cast<int>(time[5]),
               static_cast<int>(core.alfn), static_cast<int>(core.alfnGpsLocked));
    core.blockNum = 0;
    core.timingSeq = 0;
    // Strobes per block is a constant, so only this sample count gives frames of the right length:
    // 2048 x 2 x 16 = 65536.
    if (core.coreState.audioSamplesPerStrobe != CORE_SAMPLES_PER_STROBE) {
        eexpxi_refuseInit(offsetof(EEXPX_INIT_t, coreState) + offsetof(coreState_t, audioSamplesPerStrobe),
                          "unsupported audioSamplesPerStrobe %d",
                          static_cast<int>(core.coreState.audioSamplesPerStrobe));
        return 2;
    }
    core.strobesPerBlock = CORE_STROBES_PER_BLOCK;
    core.strobeCount = 0;
    core.frameCount = core.alfn;
    core.coreVars = static_cast<coreVars_t*>(bp_malloc(sizeof(coreVars_t)));
    if (!core.coreVars) {
        CORE_TRACE(CORE_LOG_ERROR, "coretx init coreVarsPtr malloc returned NULL !!!!!!");
        return 2;
    }
    // Cleared before the open so that coretx_destroy does not hand leftover pool bytes to
    // hdr_hdp_close should the open fail without setting it.
    core.coreVars->hdpHandle = nullptr;
    if (hdr_hdp_openCl(&core.coreVars->hdpHandle) != HDP_OK) {
        CORE_TRACE(CORE_LOG_ERROR, "coretx init: unable to init hdp handle !!!!!!");
        return 2;
    }
    queueReleaseAll(&core.coreQueue);
    const uint32_t cfg = core.coreState.primaryCarrierCfg;
    // Both tests rely on the enum values being consecutive: 1 to 3 give FM, 4 to 7 give AM, and 0
    // or anything from 8 up is refused.
    if (cfg >= FM_HYBRID_MP1_TO_MP11 && cfg <= FM_ALL_DIGITAL_MP6) {
        core.amFlag = 0;
    } else if (cfg >= AM_HYBRID && cfg <= AM_MA9) {
        core.amFlag = 1;
    } else {
        eexpxi_refuseInit(offsetof(EEXPX_INIT_t, coreState) + offsetof(coreState_t, primaryCarrierCfg),
                          "unsupported primaryCarrierCfg %d", static_cast<int>(cfg));
        return 2;
    }
    return 1;
}

int core_cycleStrobe(eexpxState_t* state) {
    coretxState_t& core = state->core;
    // True for one strobe at most after an INIT without lock, because success sets alfnGpsLocked.
    // It comes before the counting, so if this same strobe also opens a new frame, the fresh ALFN
    // goes up by one at once.
    if (core.alfnGpsLocked == 0 && core.coreState.gpsLocked == 1) {
        uint32_t alfn = 0;
        // Computed into a local so that a failure leaves the running ALFN alone. The strobe is
        // then not counted, and the next one tries the computation again.
        if (computeAlfn(core.coreState.alfnTime, &alfn) != 1) return 2;
        core.alfn = alfn;
        core.alfnGpsLocked = 1;
        CORE_TRACE(CORE_LOG_INFO, "New GPS Locked  ALFN --> %d", static_cast<int>(core.alfn));
    }
    ++core.strobeCount;
    // From a fresh INIT strobe 1 returns here, strobe 2 opens block 1, strobe 30 block 15, and
    // strobe 32 wraps to block 0 and moves the ALFN on. The count may overflow harmlessly, since 2
    // divides 2^32.
    if (core.strobeCount % core.strobesPerBlock != 0) return 1;
    core.blockNum = (core.blockNum + 1) % CORE_BLOCKS_PER_FRAME;
    if (core.blockNum == 0) {
        ++core.alfn;
        ++core.frameCount;
    }
    uint8_t ind[CORE_TIMING_IND_SIZE];
    coreTimingInd_store(ind,
                        {core.alfn, core.blockNum, core.frameCount, core.amFlag, core.coreState.primaryCarrierCfg});
    // The counters have already moved, so a queue that refuses the message loses this indication
    // but not the block. The return also skips the request below, so no timing message goes out
    // for it.
    if (eexpc_queueDerivedMsg(&state->smx.timingQueue, INT_MSG_TIMING_IND, CORE_TIMING_IND_SIZE, ind) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "problem with core queueInMsg call in cycleStrobe");
        return 2;
    }
    CORE_TRACE(CORE_LOG_DEBUG, "Message sent to SMX Indication blk:alfn --> %d:%d", static_cast<int>(core.blockNum),
               static_cast<int>(core.alfn));
    // Carries no body, as coretx_critTiming looks only at the id and counts one message for each
    // request.
    if (eexpc_queueDerivedMsg(&core.coreQueue, INT_MSG_CRIT_TIMING, 0, nullptr) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "problem with core queueInMsg call in cycleStrobe");
        return 2;
    }
    CORE_TRACE(CORE_LOG_DEBUG, "Message sent to Core Critical timing");
    return 1;
}

int coretx_cycleTiming(eexpxState_t* state) {
    coretxState_t& core = state->core;
    queueHalf_t& derived = core.coreQueue.half[QUEUE_DERIVED];
    for (uint32_t slot = 0; slot < MODULE_QUEUE_SLOTS; ++slot) {
        const uint8_t* msg = derived.slot[slot];
        if (!msg) continue;
        const uint32_t id = loadHost32(msg);
        // core_cycleStrobe adds these requests to the very half this loop is walking. They must
        // stay for coretx_critTiming, so they are neither released nor taken for unknown ids.
        if (id == INT_MSG_CRIT_TIMING) continue;
        if (id == INT_MSG_STROBE) {
            if (core_cycleStrobe(state) == 1) {
                CORE_TRACE(CORE_LOG_DEBUG, " cycled core Timing");
            } else {
                CORE_TRACE(CORE_LOG_ERROR, "problem with core_cycleStrobe call");
            }
        } else {
            CORE_TRACE(CORE_LOG_ERROR, "unknown msg id = %d", static_cast<int>(id));
        }
        queueReleaseSlot(&core.coreQueue, QUEUE_DERIVED, slot);
    }
    queueHalf_t& input = core.coreQueue.half[QUEUE_INPUT];
    for (uint32_t slot = 0; slot < MODULE_QUEUE_SLOTS; ++slot) {
        const uint8_t* msg = input.slot[slot];
        if (!msg) continue;
        clHdr_t hdr;
        if (unpackQueued(core, msg, &hdr)) {
            if (hdr.msgId == EEXPX_CORE_MSG_STROBE) {
                if (core_cycleStrobe(state) != 1) CORE_TRACE(CORE_LOG_ERROR, "problem with coreStrobe call");
            } else if (isCoreMessage(hdr.msgId)) {
                // Skips the release below; strobes, unknown ids and messages that did not unpack
                // fall through to it.
                continue;  // stays for coretx_cmdRsp
            } else {
                CORE_TRACE(CORE_LOG_ERROR, "Unrecognized message id = %d", static_cast<int>(hdr.msgId));
            }
        }
        queueReleaseSlot(&core.coreQueue, QUEUE_INPUT, slot);
    }
    return 1;
}

// One header buffer serves all requests of the call. It is taken before the queue is looked at, so
// without it the step fails even when nothing was requested, and any requests stay queued.
int coretx_critTiming(eexpxState_t* state, EEXPX_IO_t* out) {
    coretxState_t& core = state->core;
    hdpHandle_t* handle = handleOf(core);
    auto* header = static_cast<uint8_t*>(bp_malloc(hdr_hdp_headerSize(handle)));
    if (!header) {
        CORE_TRACE(CORE_LOG_ERROR, "Failure to malloc clHdrPtrOut");
        return 2;
    }
    uint8_t body[CORE_TIMING_MSG_BODY];
    // Read once, so the timing messages of one call carry the same four words. In the default step
    // order this runs ahead of mpstx_process, so they are the words as they stood before this
    // call's MPS step.
    for (uint32_t i = 0; i < 4; ++i) storeHost32(body + 4 * i, static_cast<uint32_t>(state->mps.audioWords[i]));
    queueHalf_t& derived = core.coreQueue.half[QUEUE_DERIVED];
    for (uint32_t slot = 0; slot < MODULE_QUEUE_SLOTS; ++slot) {
        const uint8_t* msg = derived.slot[slot];
        if (!msg) continue;
        const uint32_t id = loadHost32(msg);
        if (id == INT_MSG_CRIT_TIMING) {
            CORE_TRACE(CORE_LOG_DEBUG, "critical timing request msgId %d ", static_cast<int>(id));
            // The sequence number is used up even when packing or appending fails, which leaves a
            // gap in the numbers sent.
            clHdr_t hdr{CORE_TIMING_MSG_ID, core.timingSeq++, 0, CORE_TIMING_MSG_BODY, nullptr};
            switch (clOut_append(handle, header, &hdr, body, EEXPX_TO_EXCITER, out)) {
            case CL_OUT_PACK_FAILED:
                CORE_TRACE(CORE_LOG_ERROR, "hdr_hdp_pack fail [ %s ]", hdr_hdp_errorText(handle));
                break;
            case CL_OUT_APPEND_FAILED: CORE_TRACE(CORE_LOG_ERROR, "copyAndBuild problem in core critTim"); break;
            case CL_OUT_SENT: break;
            }
        } else {
            CORE_TRACE(CORE_LOG_ERROR, "unknown msg id = %d", static_cast<int>(id));
        }
        // Released whatever the outcome: a timing message that could not be appended is not tried
        // again.
        queueReleaseSlot(&core.coreQueue, QUEUE_DERIVED, slot);
    }
    bp_freebuf(header);
    return 1;
}

// Relies on coretx_cycleTiming having removed the strobes from the input half.
int coretx_cmdRsp(eexpxState_t* state, EEXPX_IO_t* out) {
    coretxState_t& core = state->core;
    queueHalf_t& input = core.coreQueue.half[QUEUE_INPUT];
    for (uint32_t slot = 0; slot < MODULE_QUEUE_SLOTS; ++slot) {
        const uint8_t* msg = input.slot[slot];
        if (!msg) continue;
        clHdr_t hdr;
        // The order of the tests matters: hdr is filled only if unpacking succeeded. A message
        // that does not unpack or is not a command falls through to the release.
        if (unpackQueued(core, msg, &hdr) && msgType(hdr.msgId) == MSG_TYPE_CMD &&
            handleCommand(state, hdr, queueInputSource(msg), out) != 1) {
            // This command and those in later slots stay queued. The next input with messages is
            // then refused by the left-over check, while a call without messages runs this step
            // again.
            return 2;
        }
        queueReleaseSlot(&core.coreQueue, QUEUE_INPUT, slot);
    }
    return 1;
}

// Closes the handle before freeing the block that holds it. The cleared pointer makes a second
// call do nothing.
int coretx_destroy(eexpxState_t* state) {
    coretxState_t& core = state->core;
    if (core.coreVars) {
        hdr_hdp_close(&core.coreVars->hdpHandle);
        bp_freebuf(core.coreVars);
        core.coreVars = nullptr;
    }
    return 1;
}
