// Core entry: the instance table, instance creation and close, the per-call order of the
// module steps, the error message and the appending of output messages.
#include "radioCore/eexpx.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "radioCore/bufferPool.h"
#include "radioCore/coreTrace.h"
#include "radioCore/eexpc.h"
#include "radioCore/hdrHdp.h"

// Creates, runs and closes the single instance of the core. eexpx_process is the entry: handle 0
// goes to createInstance, which opens the pools, finds the INIT and initialises the modules; other
// handles go to runInstance, which checks the input, routes it, runs the strobes and then the
// module steps that fill the output. Module calls go through this table, so it can be swapped. The
// instance record is itself a pool buffer, so the pools open before it and close after it. A
// failure generally empties the output and, where possible, leaves one error message there.
const eexpxModules_t eexpxDefaultModules = {
    coretx_init,
    smxtx_init,
    sistx_init,
    mpstx_init,
    coretx_cycleTiming,
    {coretx_critTiming, coretx_cmdRsp, smxtx_processState, mpstx_process, sistx_process, processRsp},
    {coretx_destroy, smxtx_destroy, sistx_destroy, mpstx_destroy},
};

namespace {

constexpr char coreTraceSource[] = "eexpx";
constexpr uint32_t instanceSlots = 2;  // slot 0 is never used: the instance is handle 1
constexpr uint32_t statsPeriod = 10000;
constexpr uint32_t initBodySize = sizeof(EEXPX_INIT_t);

eexpxState_t* instances[instanceSlots];
uint32_t instanceCount = 0;
uint32_t callCounter = 0;
const eexpxModules_t* modules = &eexpxDefaultModules;

struct stepFailure_t {
    uint32_t code;
    const char* errorText;
    const char* traceText;
};
// Indexed by step number, so the entries must stand in the same order as the steps of
// eexpxModules_t.
constexpr stepFailure_t stepFailures[EEXPX_NUM_STEPS] = {
    {EEXPX_ERR_CRIT_TIMING, "problem with critical state processing ",
     "problem with critical state processing "},
    {EEXPX_ERR_CORE_CMD, "problem with core CmdRsp processing ",
     "problem with core CmdRsp processing  "},
    {EEXPX_ERR_SMX, "problem with smx State  processing ", "problem with smx State  processing "},
    {EEXPX_ERR_MPS, "problem with mps State  processing ", "problem with mps State  processing "},
    {EEXPX_ERR_SIS, "problem with sis State processing ", "problem with sis State  processing "},
    {EEXPX_ERR_SMX_RSP, "problem with smxRsp State processing ",
     "problem with smxRsp State  processing "},
};

// The modules in the order of their destruction.
constexpr eexpxModule_t closeOrder[EEXPX_NUM_MODULES] = {EEXPX_MOD_SIS, EEXPX_MOD_MPS,
                                                          EEXPX_MOD_SMX, EEXPX_MOD_CORE};

// Drops messages already appended by resetting the counts; the next copyAndBuild writes over them
// from the start.
void setOut(EEXPX_IO_t* out, uint32_t handle) {
    out->numMsg = 0;
    out->bLen = 0;
    out->handle = handle;
}

// Destroys the modules whose init has run (those up to `last` in init order).
void destroyModules(eexpxState_t* state, int last) {
    // The destruction order differs from the init order, so each module is compared with last
    // instead of stopping the loop early. The module whose init failed is included, so a destroy
    // must cope with a half-built module.
    for (eexpxModule_t module : closeOrder) {
        if (module <= last) modules->destroy[module](state);
    }
}

// What the modules refused of the INIT being initialised. The checks also run on other
// threads (the host asks the multiplexer's check of a table it is about to send): each
// thread keeps its own record, and the INIT's is the core thread's.
struct initRefusal_t {
    bool refused;
    uint32_t imageOffset;
    char why[160];
};
thread_local initRefusal_t initRefusal;

// The error text of a refused INIT: the module's reason, and its field, behind the fixed text.
void initRefusalText(char* text, size_t size) {
    const int used = snprintf(text, size, "Could not sync state (initialize) correctly");
    // snprintf returns the length it wanted, so a value of size or more means that the text was
    // cut and no room is left for the reason.
    if (!initRefusal.refused || used < 0 || static_cast<size_t>(used) >= size) return;
    // Points at the terminating zero, which the reason overwrites: the fixed text is 43
    // characters, so it starts at text + 43.
    char* rest = text + used;
    const size_t room = size - static_cast<size_t>(used);
    if (initRefusal.imageOffset == EEXPX_NO_INIT_FIELD) {
        snprintf(rest, room, ": %s", initRefusal.why);
    } else {
        snprintf(rest, room, ": %s%s%u)", initRefusal.why, EEXPX_INIT_FIELD_MARK,
                 static_cast<unsigned>(initRefusal.imageOffset));
    }
}

// Refuses an input by its header: out holds only the error message, handle 0.
int refuseInput(const EEXPX_IO_t* in, EEXPX_IO_t* out) {
    char text[EEXPX_ERROR_TEXT_SIZE];
    snprintf(text, sizeof text, "bad input IO :; hdl %d, numMsg %d, bLen %d",
             static_cast<int>(in->handle), static_cast<int>(in->numMsg), static_cast<int>(in->bLen));
    CORE_TRACE(CORE_LOG_ERROR, "%s", text);
    // Only the output is touched. A running instance keeps its slot and can still be called with
    // its own handle.
    setOut(out, 0);
    eexpxi_sendErrorMsg(EEXPX_ERR_BAD_IO, text, out);
    return 2;
}

// Pools exist only while the instance does: a failed creation closes them again.
void closePoolsWithoutInstance() {
    if (instanceCount == 0) bp_close();
}

// Each failure undoes what was taken before it, in reverse: modules, record, pools. The slot is
// filled last, so an instance that is only half initialised cannot be reached through a handle.
int createInstance(const EEXPX_IO_t* in, EEXPX_IO_t* out) {
    // A second INIT would make a record that no slot can hold.
    if (instanceCount != 0) return refuseInput(in, out);
    if (BP_init() != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "bp init package had an issue");
        setOut(out, 0);
        return 2;
    }
    EEXPX_INIT_t image;
    // The image lives on this stack frame, so a module has to copy what it needs during its init,
    // as coretx_init does.
    if (eexpxi_findInitMsg(in, &image) != 1) {
        setOut(out, 0);
        eexpxi_sendErrorMsg(EEXPX_ERR_NO_INIT, "input has no INIT MSG with a NULL Handle", out);
        closePoolsWithoutInstance();
        return 2;
    }
    auto* state = static_cast<eexpxState_t*>(bp_malloc(sizeof(eexpxState_t)));
    if (!state) {
        CORE_TRACE(CORE_LOG_ERROR, "Malloc Returned NULL");
        setOut(out, 0);
        closePoolsWithoutInstance();
        return 2;
    }
    // Must come before the inits: queues and pointers start out empty, and the destroy functions
    // rely on null pointers for parts that were never taken.
    memset(static_cast<void*>(state), 0, sizeof *state);
    // A refusal noted earlier on this thread would otherwise be reported as the reason for this
    // INIT.
    initRefusal.refused = false;
    if (eexpxi_initModules(&image, state) != 1) {
        setOut(out, 0);
        // eexpxi_initModules has already destroyed the modules, so only the record is left. It
        // goes back before the pools close.
        bp_freebuf(state);
        char text[EEXPX_ERROR_TEXT_SIZE];
        initRefusalText(text, sizeof text);
        eexpxi_sendErrorMsg(EEXPX_ERR_STATE, text, out);
        closePoolsWithoutInstance();
        return 2;
    }
    uint32_t slot = 1;
    while (instances[slot]) ++slot;  // the count was 0: slot 1 is empty
    instances[slot] = state;
    ++instanceCount;
    // The output holds no message, just the handle that the host passes in its later calls.
    setOut(out, slot);
    return 1;
}

// Resets the marks after tracing them, so each report covers the time since the last reset and not
// the whole run.
void reportPoolMarks() {
    bpStat_t stat;
    if (bp_stat(&stat) != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "Problem calling the bp_stat on bp package");
        return;
    }
    if (!stat.isOpen) return;
    CORE_TRACE(CORE_LOG_INFO, "bp HWM :: %d:%d  %d:%d  %d:%d  %d:%d  %d:%d", 0,
               static_cast<int>(stat.hwm[0]), 1, static_cast<int>(stat.hwm[1]), 2,
               static_cast<int>(stat.hwm[2]), 3, static_cast<int>(stat.hwm[3]), 4,
               static_cast<int>(stat.hwm[4]));
    if (bp_ctrl(0) != 1) CORE_TRACE(CORE_LOG_ERROR, "Problem resetting HWM on bp package");
}

// The modules still need the record, and the record is a pool buffer, hence the order: destroy,
// free, close the pools. The caller has already set the output, which stays without messages and
// still carries the old handle.
int closeInstance(uint32_t handle) {
    CORE_TRACE(CORE_LOG_INFO, "Closing the EEXPX INSTANCE");
    eexpxState_t* state = instances[handle];
    destroyModules(state, EEXPX_NUM_MODULES - 1);
    bp_freebuf(state);
    instances[handle] = nullptr;
    --instanceCount;
    // The slot is already empty here, so even when this fails the instance is gone and 2 reports
    // the pools only.
    if (instanceCount == 0 && bp_close() != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "bp close package had an issue");
        return 2;
    }
    return 1;
}

int runInstance(const EEXPX_IO_t* in, EEXPX_IO_t* out) {
    const uint32_t handle = in->handle;
    // The range test comes first because the handle indexes the table. Handle 1 before an INIT or
    // after a CLOSE finds an empty slot and is refused too.
    if (handle >= instanceSlots || !instances[handle] || in->numMsg > EEXPX_MAX_MSGS ||
        in->bLen > EEXPX_MAX_IO_BYTES) {
        return refuseInput(in, out);
    }
    eexpxState_t* state = instances[handle];
    setOut(out, handle);
    if (++callCounter % statsPeriod == 0) reportPoolMarks();

    // Comes before routing, so an input refused here leaves the queues as they were. The output is
    // then empty, with no error message.
    if (eexpxi_pasrseIO(in, "eexpxInput: ") != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "eexpxi_pasrseIO had an Error");
        return 2;
    }
    if (in->numMsg > 0) {
        uint8_t closeFlag = 0;
        const int routed = eexpc_copyAndDeriveInput(in, state, &closeFlag);
        // CLOSE is obeyed whatever routing met: the instance goes with what it holds, so
        // the host can always close and initialise again.
        if (closeFlag) return closeInstance(handle);
        if (routed != 1) {
            CORE_TRACE(CORE_LOG_ERROR, "eexpc_copyAndDeriveInput had an Error");
            CORE_TRACE(CORE_LOG_ERROR, "problem with copy Input Msgs to State");
            CORE_TRACE(CORE_LOG_ERROR, "InIO Hdle %d :: numMsg %d :: bLen %d",
                       static_cast<int>(in->handle), static_cast<int>(in->numMsg),
                       static_cast<int>(in->bLen));
            // Messages routed before the failure stay queued. The output shows handle 0, but the
            // instance remains in its slot under the old handle.
            setOut(out, 0);
            eexpxi_sendErrorMsg(EEXPX_ERR_STATE, "problem with copy Input Msgs to State  ", out);
            return 2;
        }
        // The result is not used: coretx_cycleTiming traces a failed strobe itself and returns 1.
        modules->cycleTiming(state);
    }
    // Runs for calls without messages too, so that work still pending moves on. The position of a
    // step decides where its messages stand in the output: with the default table the timing
    // messages come first. A failed step ends the call, and what the later steps would have
    // consumed stays queued.
    for (int step = 0; step < EEXPX_NUM_STEPS; ++step) {
        if (modules->steps[step](state, out) != 1) {
            const stepFailure_t& failure = stepFailures[step];
            CORE_TRACE(CORE_LOG_ERROR, "%s", failure.traceText);
            setOut(out, 0);  // what earlier steps appended is discarded
            eexpxi_sendErrorMsg(failure.code, failure.errorText, out);
            return 2;
        }
    }
    // Checks the packed result as a reader would see it. On failure the messages are left in the
    // output and only the return value tells.
    if (eexpxi_pasrseIO(out, "eexpxOutput: ") != 1) {
        CORE_TRACE(CORE_LOG_ERROR, "eexpxi_pasrseIO had an Error");
        return 2;
    }
    return 1;
}

// Reads record `index` at offset when it lies whole, padding included, within bLen;
// otherwise traces it and answers false. Nothing past bLen is read.
bool wholeRecord(const EEXPX_IO_t* io, uint64_t offset, uint32_t index, eexpxRecord_t* rec) {
    const bool readable = eexpxi_readRecord(io, offset, rec);
    // When readable is false rec may be unset, so the trace below uses its fields only when the
    // read succeeded.
    if (readable && rec->paddedEnd <= io->bLen) return true;
    CORE_TRACE(CORE_LOG_ERROR, "IO_MSG size %d :: acc msg size %d :: msg Size %d :: msg(%d:%d) ",
               static_cast<int>(io->bLen),
               static_cast<int>(readable ? rec->paddedEnd : offset + EEXPX_MSG_HDR_SIZE),
               static_cast<int>(readable ? rec->msgLen : 0), static_cast<int>(index),
               static_cast<int>(io->numMsg));
    return false;
}

}  // namespace

int eexpx_process(EEXPX_IO_t* in, EEXPX_IO_t* out) {
    // Without an output there is nowhere to put an error message, so the return value is the only
    // sign.
    if (!in || !out) return 2;
    return in->handle == 0 ? createInstance(in, out) : runInstance(in, out);
}

// Appends one record behind the bLen bytes already there: the destination, the length, then header
// and body. Nothing is written when it is refused.
int copyAndBuild(EEXPX_IO_t* io, uint32_t limit, uint32_t outputTo, uint32_t msgLen,
                 const uint8_t* header, uint32_t headerLen, uint32_t bodyLen, const uint8_t* body) {
    // The sum is made in 64 bits so that large lengths cannot wrap round to a small one. A sum
    // equal to limit is already refused.
    if (uint64_t{headerLen} + io->bLen + bodyLen + 20 >= limit) {
        CORE_TRACE(CORE_LOG_ERROR, "not enough space left on output IO struct");
        return 2;
    }
    uint8_t* at = eexpxMessages(io) + io->bLen;
    storeHost32(at, outputTo);
    storeHost32(at + 4, msgLen);
    // A length of 0 may come with a null pointer, which memcpy must not be given even for no
    // bytes.
    if (headerLen) memcpy(at + EEXPX_MSG_HDR_SIZE, header, headerLen);
    if (bodyLen) memcpy(at + EEXPX_MSG_HDR_SIZE + headerLen, body, bodyLen);
    // Advances by the padded size, so the next record begins where eexpxi_forEachMessage looks for
    // it, at paddedEnd.
    io->bLen += static_cast<uint32_t>(eexpxPaddedSize(msgLen));
    ++io->numMsg;
    return 1;
}

int eexpxi_findInitMsg(const EEXPX_IO_t* in, EEXPX_INIT_t* image) {
    // Creation does not pass the limits in runInstance, so the count is checked here before the
    // walk.
    if (in->numMsg > EEXPX_MAX_MSGS) {
        CORE_TRACE(CORE_LOG_ERROR, "too many msgs in the IO STRUCT,allowed %d actual %d",
                   static_cast<int>(EEXPX_MAX_MSGS), static_cast<int>(in->numMsg));
        return 2;
    }
    struct search_t {
        EEXPX_INIT_t* image;
        bool found;
    } search{image, false};
    const auto visit = [](void* context, uint32_t, const eexpxRecord_t& rec, const clHdr_t& hdr) {
        auto* s = static_cast<search_t*>(context);
        // Both must match exactly. An INIT of another size is traced and passed over, and the
        // search goes on behind it.
        if (hdr.msgId == EEXPX_CORE_MSG_INIT && hdr.bodyLen == initBodySize) {
            memcpy(static_cast<void*>(s->image), hdr.bodyPtr, initBodySize);
            s->found = true;
            // Stops at the first match, so a second INIT in the same input is not looked at.
            return false;
        }
        CORE_TRACE(CORE_LOG_INFO, "msgID --> 0x%x ( 0x%x ) :: len --> %d ( %d )", hdr.msgId,
                   EEXPX_CORE_MSG_INIT, static_cast<int>(rec.msgLen), static_cast<int>(initBodySize));
        return true;
    };
    // The walk returns 1 both when the visitor stopped it and when it reached the end, so found
    // has to tell the two apart.
    return eexpxi_forEachMessage(in, visit, &search) == 1 && search.found ? 1 : 2;
}

// Visits the records in order until the visitor returns false, which counts as success. A bad
// record gives 2, but the visitor has by then acted on those before it, and callers must allow for
// that.
int eexpxi_forEachMessage(const EEXPX_IO_t* io, eexpxVisitFn visit, void* context) {
    hdpHandle_t cl;
    if (hdr_hdp_initCl(&cl) != HDP_OK) {
        CORE_TRACE(CORE_LOG_ERROR, "unable to init hdp handle !!!!!!");
        return 2;
    }
    // Held in 64 bits, so that adding a message length near the 32-bit limit does not wrap and
    // pass the bLen check.
    uint64_t offset = 0;
    for (uint32_t i = 0; i < io->numMsg; ++i) {
        eexpxRecord_t rec;
        if (!wholeRecord(io, offset, i, &rec)) return 2;
        clHdr_t hdr;
        if (hdr_hdp_unpack(&cl, rec.packet, rec.msgLen, &hdr) != HDP_OK) {
            CORE_TRACE(CORE_LOG_ERROR, "hdr_hdp_unpack fail [ %s ]", hdr_hdp_errorText(&cl));
            return 2;
        }
        if (!visit(context, i, rec, hdr)) return 1;
        offset = rec.paddedEnd;
    }
    return 1;
}

// Follows the numbering of eexpxModule_t, on which destroyModules relies when it compares with
// last. The switch is needed because each init takes a different part of the image.
int eexpxi_initModules(EEXPX_INIT_t* image, eexpxState_t* state) {
    for (int module = EEXPX_MOD_CORE; module < EEXPX_NUM_MODULES; ++module) {
        int result = 2;
        switch (module) {
        case EEXPX_MOD_CORE: result = modules->coreInit(&image->coreState, state); break;
        case EEXPX_MOD_SMX: result = modules->smxInit(&image->smxState, state); break;
        case EEXPX_MOD_SIS: result = modules->sisInit(&image->sisState, state); break;
        case EEXPX_MOD_MPS: result = modules->mpsInit(&image->mpsState, state); break;
        }
        if (result != 1) {
            destroyModules(state, module);
            return 2;
        }
    }
    return 1;
}

void eexpxi_refuseInit(uint32_t imageOffset, const char* format, ...) {
    // Formatted into a local first, so a second refusal can be traced without overwriting the one
    // that is kept. A longer text is cut to fit, with its terminating zero.
    char why[sizeof initRefusal.why];
    va_list args;
    va_start(args, format);
    vsnprintf(why, sizeof why, format, args);
    va_end(args);
    CORE_TRACE(CORE_LOG_ERROR, "%s", why);
    // The first refusal wins, as it is the one reported to the host; later ones are only traced.
    if (initRefusal.refused) return;
    initRefusal.refused = true;
    initRefusal.imageOffset = imageOffset;
    memcpy(initRefusal.why, why, sizeof why);
}

int eexpxi_sendErrorMsg(uint32_t code, const char* text, EEXPX_IO_t* out) {
    hdpHandle_t cl;
    if (hdr_hdp_initCl(&cl) != HDP_OK) {
        CORE_TRACE(CORE_LOG_ERROR, "eexpx_process: unable to init hdp handle !!!!!!");
        return 2;
    }
    // The header is packed on the stack, so the message is reported also while the pools
    // are closed or exhausted.
    uint8_t header[CL_HDR_SIZE];
    // Zeroed so that the bytes behind the text are sent as zeros. The code fills the first four
    // bytes and the text starts at 4.
    uint8_t body[EEXPX_ERROR_BODY_SIZE] = {};
    storeHost32(body, code);
    // Passed through "%s" because the text may itself contain percent signs. What does not fit is
    // cut.
    snprintf(reinterpret_cast<char*>(body + 4), EEXPX_ERROR_TEXT_SIZE, "%s", text);
    clHdr_t hdr{EEXPX_CORE_MSG_ERROR_ID, 0, 0, EEXPX_ERROR_BODY_SIZE, nullptr};
    uint32_t packedLen = 0;
    if (hdr_hdp_pack(&cl, &hdr, header, &packedLen) != HDP_OK) {
        CORE_TRACE(CORE_LOG_ERROR, "hdr_hdp_pack fail [ %s ]", hdr_hdp_errorText(&cl));
        return 2;
    }
    return copyAndBuild(out, EEXPX_MAX_IO_BYTES, EEXPX_TO_EXPORTER, packedLen, header, CL_HDR_SIZE,
                        EEXPX_ERROR_BODY_SIZE, body);
}

// Checks and traces the records without acting on them, for the input before routing and for the
// output at the end of a call.
int eexpxi_pasrseIO(const EEXPX_IO_t* io, const char* label) {
    if (io->numMsg == 0) {
        CORE_TRACE(CORE_LOG_DEBUG, "%s(%d) :: IO(#::len::handle)--> %d::%d::%d", label, 0,
                   static_cast<int>(io->numMsg), static_cast<int>(io->bLen), static_cast<int>(io->handle));
        return 1;
    }
    hdpHandle_t cl;
    if (hdr_hdp_initCl(&cl) != HDP_OK) {
        CORE_TRACE(CORE_LOG_ERROR, "unable to init hdp handle !!!!!!");
        return 2;
    }
    if (io->numMsg > EEXPX_MAX_MSGS) {
        CORE_TRACE(CORE_LOG_ERROR, "%s :: ioNumMsg too big %d", label, static_cast<int>(io->numMsg));
        return 2;
    }
    uint64_t offset = 0;
    for (uint32_t i = 0; i < io->numMsg; ++i) {
        eexpxRecord_t rec;
        if (!eexpxi_readRecord(io, offset, &rec)) break;  // past bLen: the router reports it
        // Tested ahead of bLen, so an absurd length fails here and is not merely passed over as a
        // record that reaches too far.
        if (rec.msgLen > EEXPX_MAX_IO_BYTES) {
            CORE_TRACE(CORE_LOG_ERROR, "%s :: ioMsg too big %d", label, static_cast<int>(rec.msgLen));
            return 2;
        }
        // Compares the end without padding, so a last record that lacks only its padding is still
        // unpacked and traced here; for an input, wholeRecord then refuses it.
        if (rec.end > io->bLen) break;
        clHdr_t hdr;
        if (hdr_hdp_unpack(&cl, rec.packet, rec.msgLen, &hdr) != HDP_OK) {
            CORE_TRACE(CORE_LOG_ERROR, "hdr_hdp_unpack fail [ %s ]", hdr_hdp_errorText(&cl));
            return 2;
        }
        CORE_TRACE(CORE_LOG_DEBUG, "%s(%d) :: msg(Id::Len:SeqNum)-->%x::%d::%d, IO(#::len)--> %d::%d",
                   label, static_cast<int>(i), hdr.msgId, static_cast<int>(rec.msgLen),
                   static_cast<int>(hdr.seqNum), static_cast<int>(io->numMsg), static_cast<int>(io->bLen));
        offset = rec.paddedEnd;
    }
    return 1;
}

// Null brings the default table back. Only the pointer is kept, so the table must outlive its use,
// and a swap while an instance exists means that its modules are run and destroyed by the new
// table's functions.
void eexpxi_useModules(const eexpxModules_t* replacement) {
    modules = replacement ? replacement : &eexpxDefaultModules;
}
