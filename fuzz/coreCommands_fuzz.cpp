// Arbitrary command bodies, short ones included, for the station information, the
// multiplexer and the main programme service of a live instance record: the station
// information and main programme commands reach their handlers in storage of exactly
// their bytes, so that a sanitizer sees any read past a body; the multiplexer's take the
// road of its input queue. Every reply must be well formed.
//   byte 0: bits 0-1 the module (SIS, SMX, MPS), bit 2 trace on, bit 7 the AM
//           configuration (4) instead of the FM hybrid one (1)
//   byte 1: the command's number within its module (ids 0 to 15, unknown ones included)
//   the rest: the body
#include <cstring>
#include <memory>
#include <vector>

#include "radioCore/bufferPool.h"
#include "radioCore/coreHost.h"
#include "radioCore/eexpx.h"
#include "radioCore/mpstx.h"
#include "radioCore/sistcm.h"
#include "radioCore/smxtx.h"
#include "coreIo.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void discard(const char*) {}

// The instance record, its modules started from the harness image of one configuration.
eexpxState_t* state = nullptr;
uint32_t stateCfg = 0;

void destroyState() {
    for (int module = EEXPX_NUM_MODULES; module-- > 0;) eexpxDefaultModules.destroy[module](state);
    bp_freebuf(state);
    state = nullptr;
}

bool startState(uint32_t cfg) {
    if (state && stateCfg == cfg) return true;
    if (state) destroyState();
    static const bool pools = BP_init() == 1;
    if (!pools) return false;
    state = static_cast<eexpxState_t*>(bp_malloc(sizeof(eexpxState_t)));
    check(state != nullptr);
    memset(static_cast<void*>(state), 0, sizeof *state);
    coreInitImage image;
    image.u32(coreInitImage::CORE_CFG, cfg);
    for (int32_t chan : {0, 2, 3}) {  // P1 for the MPS, P3 and P4 shared with an importer
        image.byte(coreInitImage::SMX_ACT + static_cast<uint32_t>(chan), 1);
    }
    image.u32(coreInitImage::SMX_CFG, cfg == 1 ? 18011 : 466);
    image.u32(coreInitImage::SMX_CFG + 16, cfg == 1 ? 0 : 2400).u32(coreInitImage::SMX_CFG + 20, cfg == 1 ? 300 : 597);
    if (cfg == 1) image.u32(coreInitImage::SMX_CFG + 28, 300);
    EEXPX_INIT_t init;
    memcpy(&init, image.bytes.data(), sizeof init);
    check(eexpxi_initModules(&init, state) == 1);
    stateCfg = cfg;
    return true;
}

// {output-to, msgLen, CL header, body} as the input queue holds a message.
std::vector<uint8_t> queuedRecord(uint32_t msgId, const uint8_t* body, size_t length) {
    const std::vector<uint8_t> packet = clPacket(msgId, std::vector<uint8_t>(body, body + length));
    std::vector<uint8_t> record(8 + packet.size());
    const uint32_t words[2] = {EEXPX_TO_EXPORTER, static_cast<uint32_t>(packet.size())};
    memcpy(record.data(), words, 8);
    memcpy(record.data() + 8, packet.data(), packet.size());
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (setCoreLogSink(discard), true);
    static coreOutputArea out;
    (void)quiet;
    if (size < 2 || size - 2 > 4096) return 0;
    if (!startState(data[0] & 0x80 ? 4 : 1)) return 0;
    const uint32_t module = data[0] & 3;
    const uint32_t number = data[1] & 0x0F;
    const size_t length = size - 2;
    out.io()->numMsg = 0;
    out.io()->bLen = 0;
    out.io()->handle = 1;
    coreTraceFlag = (data[0] & 4) ? 1 : 0;
    int result = 1;
    if (module == 0) {
        std::unique_ptr<uint8_t[]> body(new uint8_t[length ? length : 1]);
        if (length) memcpy(body.get(), data + 2, length);
        const clHdr_t hdr{0x03020000u | number, 0, 0, static_cast<uint32_t>(length), body.get()};
        uint8_t changed = 0;
        result = sistcm_cmdRsp(state, hdr, EEXPX_TO_EXPORTER, out.io(), &changed);
    } else if (module == 2) {
        const std::vector<uint8_t> record = queuedRecord(0x04020000u | number, data + 2, length);
        std::unique_ptr<uint8_t[]> exact(new uint8_t[record.size()]);
        memcpy(exact.get(), record.data(), record.size());
        bool changed = false;
        result = mpstx_cmdRsp(state, exact.get(), out.io(), &changed);
    } else {
        const std::vector<uint8_t> record = queuedRecord(0x02020000u | number, data + 2, length);
        if (eexpc_queueInputMsg(&state->smx.responseQueue, record.data()) == 1) {
            result = processInputMsgQueue(state, out.io());
        }
        queueReleaseAll(&state->smx.responseQueue);
        // A size change asks the main programme service to re-initialise: it takes the
        // request as it would in its step.
        mpstx_process(state, out.io());
        queueReleaseAll(&state->mps.mpsQueue);
    }
    coreTraceFlag = 0;
    check(result == 1 || result == 2);
    std::vector<coreMsg> messages;
    check(readCoreMessages(out.io(), &messages));
    return 0;
}
