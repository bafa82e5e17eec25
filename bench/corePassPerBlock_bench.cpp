// One whole core pass per block with the product's audio encoder (the glue's default):
// two digital audio messages of 2048 stereo samples (each a strobe), encoded, packed into
// P1 PDUs of configuration 1 and sent in the block's data message; shareOfBlock is the
// wall time per block against the 92.9 ms a block of audio lasts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "osAbstraction/byteOrder.h"
#include "radioCore/eexpc.h"
#include "radioCore/eexpx.h"
#include "radioCore/mpstx.h"
#include "radioCore/smxChanMsgs.h"
#include "coreIo.h"

namespace {

constexpr double blockSeconds = 4096.0 / 44100.0;

std::vector<uint8_t> digitalAudio(uint32_t n) {
    std::vector<uint8_t> body(MPS_AUDIO_HDR_SIZE + 4 * MPS_DIGITAL_SAMPLES);
    const uint32_t header[8] = {MPS_DIGITAL_SAMPLES, 0, 0, 0, 1, 2, 3, 4};
    memcpy(body.data(), header, sizeof header);
    for (size_t i = MPS_AUDIO_HDR_SIZE; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7 + n);
    return body;
}

void corePassPerBlock(benchmark::State& state) {
    coreOutputArea out;
    coreInitImage image;
    image.byte(coreInitImage::CORE_STROBE_LOCKED, 1);
    coreIoBuilder init(0);
    init.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_INIT, image.bytes);
    if (eexpx_process(init.io(), out.io()) != 1) {
        state.SkipWithError("INIT failed");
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
}
BENCHMARK(corePassPerBlock)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
