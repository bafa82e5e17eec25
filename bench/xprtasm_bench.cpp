// Audio transport figures: building one 18011-byte PDU of codec mode 0 (32 frames of the
// 555-byte budget in, then the assembly with locators, PSD and parity), and one
// Reed-Solomon parity computation alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "radioCore/rscom.h"
#include "radioCore/xprtasm.h"

namespace {

void assemble18011BytePdu(benchmark::State& state) {
    xprtasm_openRs();
    xprtasm_t xprt{};
    xprtasm_init(&xprt, 16, 33, 125, 18011, 128, 3);
    xprtasm_setInfo(0, 0, 0, 0, 24, 4, &xprt);
    // 32 frames of 555 bytes make 17,760, which leaves 251 of the 18,011 bytes for everything else
    // in the PDU.
    std::vector<uint8_t> frame(555);
    // The cast keeps the low eight bits: i = 7 gives 270, stored as 14.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 37 + 11);
    const uint8_t hdrExp[3] = {0x10, 0x20, 0x05};
    const std::vector<uint8_t> psd(128, 0x7E);
    std::vector<uint8_t> pdu(18011);
    for (auto _ : state) {
        // The transport state is carried over from one iteration to the next, so each PDU has to
        // be started afresh before its first packet.
        xprtasm_newPdu(&xprt);
        int complete = 0;
        // Ends early if a packet reports the PDU complete, so 32 is an upper limit.
        for (int i = 0; i < 32 && !complete; ++i)
            xprtasm_addPacket(frame.data(), static_cast<uint32_t>(frame.size()), &xprt, pdu.data(), &complete);
        uint8_t psdCount = 0;
        // The count has to be fetched before the assembly, which takes it as the length of the
        // PSD.
        xprtasm_psdBytes(&xprt, 125, &psdCount);
        xprtasm_assemblePdu(&xprt, hdrExp, 3, psd.data(), psdCount, pdu.data());
        benchmark::DoNotOptimize(pdu.data());
    }
    // The rate counts the bytes used in the last PDU, not the full 18,011 of the buffer.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * xprt.pduUsed);
    state.counters["pduUsed"] = xprt.pduUsed;
}
BENCHMARK(assemble18011BytePdu);

void parityOfOneHeader(benchmark::State& state) {
    rsState_t rs{};
    // Initialised once outside the loop, so that only the encoding is timed.
    rscom_init(&rs);
    std::vector<uint8_t> data(RS_DATA_BYTES);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
    uint8_t parity[RS_PARITY_BYTES];
    for (auto _ : state) {
        rscom_encode(&rs, data.data(), parity);
        benchmark::DoNotOptimize(parity);
    }
}
BENCHMARK(parityOfOneHeader);

}  // namespace

BENCHMARK_MAIN();
