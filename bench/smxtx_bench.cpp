// The multiplexer's output pass for the MP1 block that carries the frame's P1 PDU, full
// from the MPS (18269 bytes), and the PIDS PDU: the answers taken in, both PDUs built, the
// control word spread through P1 and the data message appended. And the control word
// alone over an 18272-byte PDU.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "radioCore/eexpc.h"
#include "radioCore/eexpx.h"
#include "radioCore/eexpxState.h"
#include "coreIo.h"

namespace {

constexpr int32_t fullP1 = 18269;

// Builds a response as one message body: the stored header, then pidsLen + streamLen payload
// bytes. Only the first stream slot gets a length; the others stay zero from the initialisation.
std::vector<uint8_t> response(int32_t chan, int32_t pidsLen, int32_t streamLen) {
    SMX_CHAN_RSP_t rsp{};
    rsp.chanId = chan;
    rsp.pidsLen = pidsLen;
    rsp.ruqLen[0] = streamLen;
    rsp.totalLen = pidsLen + streamLen;
    std::vector<uint8_t> body(SMX_CHAN_RSP_HDR_SIZE + static_cast<size_t>(rsp.totalLen));
    smxChanRsp_store(body.data(), rsp);
    // Filling starts behind the header so as not to overwrite it. The pattern is the index times
    // 7, cut to a byte, which repeats every 256 bytes.
    for (size_t i = SMX_CHAN_RSP_HDR_SIZE; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
    return body;
}

void processRspMp1FullP1(benchmark::State& st) {
    if (BP_init() != 1) {
        st.SkipWithError("pools did not open");
        return;
    }
    // The state comes from the pools, so they must be open before this and stay open until it is
    // freed. The memory is raw, hence the clearing before the modules start.
    auto* state = static_cast<eexpxState_t*>(bp_malloc(sizeof(eexpxState_t)));
    memset(static_cast<void*>(state), 0, sizeof *state);
    coreInitImage bytes;
    // Only the P1 channel is switched on in the image; its configuration entry, found at 8 bytes
    // per channel, receives the full length.
    bytes.byte(coreInitImage::SMX_ACT + SMX_P1, 1).u32(coreInitImage::SMX_CFG + 8 * SMX_P1, fullP1);
    EEXPX_INIT_t image;
    memcpy(static_cast<void*>(&image), bytes.bytes.data(), sizeof image);
    if (eexpxi_initModules(&image, state) != 1) {
        st.SkipWithError("the modules did not start");
        bp_close();
        return;
    }
    smxTxState_t& smx = state->smx;
    smx.lastInd.amFlag = 0;
    const std::vector<uint8_t> p1 = response(SMX_P1, 0, fullP1);
    const std::vector<uint8_t> pids = response(SMX_PIDS, SMX_PIDS_BYTES, 0);
    coreOutputArea out;
    for (auto _ : st) {
        st.PauseTiming();
        // Flags and both responses are set up again before each pass, untimed, so every timed call
        // finds the same P1 and PIDS answers waiting.
        smx.indFlag[SMX_P1][SMX_SRC_INTERNAL] = 3;
        smx.indFlag[SMX_PIDS][SMX_SRC_INTERNAL] = 3;
        eexpc_queueDerivedMsg(&smx.responseQueue, INT_MSG_MPS_CHAN_RSP, static_cast<uint32_t>(p1.size()), p1.data());
        eexpc_queueDerivedMsg(&smx.responseQueue, INT_MSG_SIS_PIDS_RSP, static_cast<uint32_t>(pids.size()),
                              pids.data());
        // Emptying the output area keeps messages from piling up over the passes; the check after
        // the loop can therefore expect exactly one.
        out.io()->numMsg = 0;
        out.io()->bLen = 0;
        st.ResumeTiming();
        benchmark::DoNotOptimize(processRsp(state, out.io()));
    }
    if (out.io()->numMsg != 1) st.SkipWithError("no data message");
    // Each pass counts 18282 bytes, the P1 PDU and the 10 bytes of the PIDS PDU.
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * (18272 + 10));
    // Modules are destroyed from the last to the first while the state still exists; then the
    // state goes back to its pool, and the pools close last.
    for (int module = EEXPX_NUM_MODULES - 1; module >= 0; --module) eexpxDefaultModules.destroy[module](state);
    bp_freebuf(state);
    bp_close();
}
BENCHMARK(processRspMp1FullP1);

void insertFlagP1(benchmark::State& st) {
    // The buffer is filled once and reused, so each pass inserts the control word into the result
    // of the pass before, and no refill is timed.
    std::vector<uint8_t> pdu(18272, 0x5A);
    for (auto _ : st) {
        smxtx_insertFlag(pdu.data(), static_cast<uint32_t>(pdu.size()), pciCodeWord[SMX_CONTENT_STREAMS]);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(insertFlagP1);

}  // namespace

BENCHMARK_MAIN();
