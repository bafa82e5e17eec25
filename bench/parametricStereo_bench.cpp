// Parametric stereo per frame: the analysis alone (as in the split configuration), the
// analysis with the downmix, the coding of one frame's parameters into the payload, and a
// whole parametric stereo SBR element with its downmix synthesis and payload.
#include "encoder/ps/psEncoder.h"
#include "sbrRig.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr int32_t SLOTS = 32;
// With 55 rows of 64 values in each of four arrays, stereoRows holds 14080 floats.
constexpr int32_t ROWS = SLOTS + 23;

// Noise in the slot rows of two channels, the right one 6 dB down and partly its own.
struct stereoRows {
    std::vector<float> block = std::vector<float>(4 * ROWS * 64);
    // These pointers lead into block, so block must not be resized. A copied stereoRows would
    // still point at the original's samples.
    std::vector<float*> rows[4];
    stereoRows() {
        std::mt19937 gen(5);
        std::normal_distribution<float> noise(0.0f, 1.0f);
        for (int32_t a = 0; a < 4; ++a) {
            // Arrays lie one after another in block: row 1 of array 2 starts at (2 * 55 + 1) * 64
            // = 7104.
            for (int32_t l = 0; l < ROWS; ++l) rows[a].push_back(block.data() + (a * ROWS + l) * 64);
        }
        for (int32_t l = 0; l < ROWS; ++l) {
            for (int32_t k = 0; k < 64; ++k) {
                rows[0][size_t(l)][k] = noise(gen);
                rows[1][size_t(l)][k] = noise(gen);
                // The factor 0.5 is the 6 dB drop of the shared part. The independent 0.2 keeps
                // the correlation with the left channel near 0.93 instead of 1, so the channels
                // are not mere scaled copies.
                rows[2][size_t(l)][k] = 0.5f * rows[0][size_t(l)][k] + 0.2f * noise(gen);
                rows[3][size_t(l)][k] = 0.5f * rows[1][size_t(l)][k] + 0.2f * noise(gen);
            }
        }
    }
};

psEncoderOwner openStage() {
    psEncoderOwner ps;
    psOpen(&ps, 44100, 64, SLOTS, 0, 1, 1);
    return ps;
}

void analysisPerFrame(benchmark::State& state) {
    const int32_t makeDownmix = static_cast<int32_t>(state.range(0));
    psEncoderOwner ps = openStage();
    stereoRows r;
    for (auto _ : state) {
        psAnalyse(ps.get(), r.rows[1].data(), r.rows[0].data(), r.rows[3].data(), r.rows[2].data(), makeDownmix);
        benchmark::DoNotOptimize(r.block.data());
    }
}
BENCHMARK(analysisPerFrame)->ArgName("downmix")->Arg(0)->Arg(1);

void codingPerFrame(benchmark::State& state) {
    psEncoderOwner ps = openStage();
    stereoRows r;
    // The analysis stays outside the timed loop, so only the coding is measured, and every
    // iteration codes the parameters left by these two calls.
    psAnalyse(ps.get(), r.rows[1].data(), r.rows[0].data(), r.rows[3].data(), r.rows[2].data(), 1);
    psAnalyse(ps.get(), r.rows[1].data(), r.rows[0].data(), r.rows[3].data(), r.rows[2].data(), 1);
    bitBufOwner target(bitBufCreate(PS_PAYLOAD_CAPACITY));
    int64_t bits = 0;
    int32_t frame = 0;
    for (auto _ : state) {
        // Every 22nd frame carries a header and so codes along frequency.
        bits += psWriteParameters(ps.get(), ++frame % 22 == 0 ? 1 : 0);
        psCopyPayload(ps.get(), target.get());
        // Emptying the target each time keeps the payloads from piling up beyond its capacity.
        bitBufReset(target.get());
    }
    state.counters["payloadBits"] = benchmark::Counter(static_cast<double>(bits), benchmark::Counter::kAvgIterations);
}
BENCHMARK(codingPerFrame);

void elementPerFrame(benchmark::State& state) {
    std::unique_ptr<sbrEncoder> enc;
    sbrPayloadInfo payload{};
    bitBufOwner core(bitBufCreate(16384));
    sbrConfig cfg = sbrRigConfig(1, 3);
    cfg.parametricStereo = 1;
    // The core buffer has to be in place before sbrEncCreate, which is handed this payload
    // structure.
    payload.coreBuffer = core.get();
    // A null result means success here; anything else ends the benchmark.
    if (sbrEncCreate(&enc, &cfg, &payload) != nullptr) {
        state.SkipWithError("no element");
        return;
    }
    std::vector<float> downmix(1024);
    // The encoder gets a bare pointer, so downmix must keep its size and place while frames are
    // encoded.
    enc->downmixTarget = downmix.data();
    std::mt19937 gen(9);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    // Sixteen different stereo frames, interleaved left and right, are made before timing starts
    // and then used in turn, so generating noise costs no measured time.
    std::vector<std::vector<float>> frames(16, std::vector<float>(2 * 2048));
    for (auto& f : frames) {
        for (size_t n = 0; n < 2048; ++n) {
            const float x = noise(gen);
            f[2 * n] = x;
            f[2 * n + 1] = 0.5f * x + 0.3f * noise(gen);
        }
    }
    std::size_t next = 0;
    int64_t bits = 0;
    for (auto _ : state) {
        sbrEncEncodeFrame(enc.get(), &payload, frames[next].data());
        next = (next + 1) % frames.size();
        // The sizes are read after each call because the same payload structure serves every
        // frame; the counter below turns the sum into a mean per frame.
        bits += payload.headerBits + payload.dataBitsCore;
        bitBufReset(core.get());
    }
    state.counters["payloadBits"] = benchmark::Counter(static_cast<double>(bits), benchmark::Counter::kAvgIterations);
}
BENCHMARK(elementPerFrame);

}  // namespace

BENCHMARK_MAIN();
