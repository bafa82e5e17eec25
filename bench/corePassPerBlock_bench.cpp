// One whole core pass per block with the encoder double: two digital audio messages of
// 2048 stereo samples (each a strobe), encoded, packed into P1 PDUs of configuration 1 and
// sent in the block's data message, against the 92.9 ms a block of audio lasts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "core/coreBytes.h"
#include "core/eexpc.h"
#include "core/eexpx.h"
#include "core/mpstx.h"
#include "core/smxChanMsgs.h"
#include "coreIo.h"

namespace {

constexpr double blockSeconds = 4096.0 / 44100.0;

// The station information step; a PIDS indication it left unanswered (while that service
// is not built) gets 10 bytes of fill in its place, as the multiplexer needs an answer
// before it sends anything.
int sisStepOrFill(eexpxState_t* state, EEXPX_IO_t* out) {
    const int result = eexpxDefaultModules.steps[4](state, out);
    queueHalf_t& derived = state->sis.sisQueue.half[QUEUE_DERIVED];
    for (uint32_t slot = 0; slot < MODULE_QUEUE_SLOTS; ++slot) {
        const uint8_t* msg = derived.slot[slot];
        if (!msg) continue;
        if (loadHost32(msg) == INT_MSG_SIS_PIDS_IND) {
            const SMX_CHAN_IND_t ind = smxChanInd_load(msg + INT_MSG_HDR_SIZE);
            SMX_CHAN_RSP_t rsp{};
            rsp.chanId = ind.chanId;
            rsp.alfn = ind.alfn;
            rsp.blockCount = ind.blockCount;
            rsp.frameCount = ind.frameCount;
            rsp.pidsLen = rsp.totalLen = SMX_PIDS_BYTES;
            uint8_t body[SMX_CHAN_RSP_HDR_SIZE + SMX_PIDS_BYTES] = {};
            smxChanRsp_store(body, rsp);
            eexpc_queueDerivedMsg(&state->smx.responseQueue, INT_MSG_SIS_PIDS_RSP, sizeof body, body);
        }
        queueReleaseSlot(&state->sis.sisQueue, QUEUE_DERIVED, slot);
    }
    return result;
}

std::vector<uint8_t> digitalAudio(uint32_t n) {
    std::vector<uint8_t> body(MPS_AUDIO_HDR_SIZE + 4 * MPS_DIGITAL_SAMPLES);
    const uint32_t header[8] = {MPS_DIGITAL_SAMPLES, 0, 0, 0, 1, 2, 3, 4};
    memcpy(body.data(), header, sizeof header);
    for (size_t i = MPS_AUDIO_HDR_SIZE; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7 + n);
    return body;
}

void corePassPerBlock(benchmark::State& state) {
    eexpxModules_t modules = eexpxDefaultModules;
    modules.steps[4] = sisStepOrFill;
    eexpxi_useModules(&modules);
    coreOutputArea out;
    coreInitImage image;
    image.byte(coreInitImage::CORE_STROBE_LOCKED, 1);
    coreIoBuilder init(0);
    init.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_INIT, image.bytes);
    if (eexpx_process(init.io(), out.io()) != 1) {
        state.SkipWithError("INIT failed");
        eexpxi_useModules(nullptr);
        return;
    }
    coreIoBuilder halves[2];
    EEXPX_IO_t* in[2];
    for (uint32_t h = 0; h < 2; ++h) {
        halves[h].add(EEXPX_TO_EXCITER, EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID, digitalAudio(h), static_cast<uint16_t>(h));
        in[h] = halves[h].io();
    }
    int failures = 0;
    int64_t dataBytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (EEXPX_IO_t* half : in) {
            failures += eexpx_process(half, out.io()) != 1;
            dataBytes += out.io()->bLen;
        }
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    const auto blocks = static_cast<double>(state.iterations());
    state.counters["shareOfBlock"] = blocks > 0 ? spent.count() / blocks / blockSeconds : 0;
    state.counters["outBytesPerBlock"] = blocks > 0 ? static_cast<double>(dataBytes) / blocks : 0;
    if (failures) state.SkipWithError("a core pass failed");
    coreIoBuilder close(1);
    close.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_CLOSE);
    eexpx_process(close.io(), out.io());
    eexpxi_useModules(nullptr);
}
BENCHMARK(corePassPerBlock)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
