// Arbitrary input structures for eexpx_process and for its INIT search: nothing may be
// read past the bytes handed in, and every output must be well formed.
//   byte 0: bits 0-2 the message count, bit 4 trace on
//   byte 1: the handle (mod 3)
// The instance lives across inputs (creating it opens the pools, which is slow); inputs
// with handle 0 also go to the INIT search directly.
//   the rest: the messages; bLen is their number of bytes
// Messages a module leaves queued would make every later input fail its routing, so the
// last step of each call also empties the queues that must be empty between calls.
#include <cstring>
#include <vector>

#include "radioCore/bufferPool.h"
#include "radioCore/coreHost.h"
#include "radioCore/eexpx.h"
#include "coreIo.h"

namespace {

bool instanceExists() {
    bpStat_t stat;
    bp_stat(&stat);
    return stat.isOpen != 0;  // the pools live exactly as long as the instance
}

void discard(const char*) {}

int lastStepThenDrain(eexpxState_t* state, EEXPX_IO_t* out) {
    const int result = eexpxDefaultModules.steps[EEXPX_NUM_STEPS - 1](state, out);
    moduleQueue_t* queues[] = {&state->core.coreQueue, &state->smx.timingQueue, &state->smx.responseQueue,
                               &state->sis.sisQueue, &state->mps.mpsQueue};
    for (moduleQueue_t* q : queues) {
        for (int half : {QUEUE_INPUT, QUEUE_DERIVED}) {
            if (q == &state->mps.mpsQueue && half == QUEUE_DERIVED) continue;  // may persist
            for (uint32_t slot = 0; slot < MODULE_QUEUE_SLOTS; ++slot) queueReleaseSlot(q, half, slot);
        }
    }
    return result;
}

const eexpxModules_t* drainingModules() {
    static eexpxModules_t modules = [] {
        eexpxModules_t m = eexpxDefaultModules;
        m.steps[EEXPX_NUM_STEPS - 1] = lastStepThenDrain;
        return m;
    }();
    return &modules;
}

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static coreOutputArea out;
    static const bool installed = (setCoreLogSink(discard), eexpxi_useModules(drainingModules()), true);
    (void)installed;
    if (size < 2 || size - 2 > EEXPX_MAX_IO_BYTES + 64) return 0;

    const uint32_t handle = data[1] % 3;
    if (!instanceExists()) {
        coreIoBuilder init(0);
        init.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_INIT, coreInitImage().bytes);
        check(eexpx_process(init.io(), out.io()) == 1);
    }

    const uint32_t length = static_cast<uint32_t>(size - 2);
    coreIoArea in(EEXPX_IO_HDR_SIZE + length);
    in.io()->numMsg = data[0] & 0x07;
    in.io()->bLen = length;
    in.io()->handle = handle;
    memcpy(in.bytes() + EEXPX_IO_HDR_SIZE, data + 2, length);

    coreTraceFlag = (data[0] & 0x10) ? 1 : 0;
    if (handle == 0) {
        EEXPX_INIT_t image;
        eexpxi_findInitMsg(in.io(), &image);
    }
    out.poison();
    const int result = eexpx_process(in.io(), out.io());
    coreTraceFlag = 0;

    check(result == 1 || result == 2);
    std::vector<coreMsg> messages;
    check(readCoreMessages(out.io(), &messages));
    check(out.io()->handle <= 1);
    if (result == 2 && out.io()->handle == 0 && !messages.empty()) {
        check(messages.size() == 1 && messages[0].msgId == EEXPX_CORE_MSG_ERROR_ID);
    }
    if (instanceExists()) {
        coreIoBuilder empty(1);
        eexpx_process(empty.io(), out.io());  // after a failed step: the steps run and empty the queues
    }
    return 0;
}
