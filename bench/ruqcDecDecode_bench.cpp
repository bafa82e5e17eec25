// The monitor decoder's interface per call: ruqcDecDecode of one frame per stream (2048
// output samples per channel) in every stream mode, with the real-time factor (goal: at
// least 100, at most 0.46 ms a call, in the heaviest mode); the open; the instance's heap.
#include "codedRun.h"
#include "heapCounting.h"

#include "decoder/interface/ruqcDec.h"
#include "decoder/interface/ruqcDecoder.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr int32_t BLOCKS = 64;

// Three seconds of programme-like stereo coded in a layout, looped by the benchmark.
const std::vector<codedBlock>& codedProgramme(int32_t layout) {
    static std::vector<codedBlock> coded[std::size(codedLayouts)];
    std::vector<codedBlock>& blocks = coded[layout];
    if (!blocks.empty()) return blocks;
    std::vector<int16_t> pcm;
    uint32_t noise = 99;
    for (int32_t i = 0; i < BLOCKS * 2048; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double n = static_cast<double>(noise >> 16) / 65536.0 - 0.5;
        const double t = i / 44100.0;
        const double sweep = std::sin(2.0 * M_PI * (200.0 + 400.0 * t) * t);
        pcm.push_back(static_cast<int16_t>(7000.0 * sweep + 4000.0 * std::sin(2.0 * M_PI * 440.0 * t) + 1500.0 * n));
        pcm.push_back(static_cast<int16_t>(6000.0 * sweep - 3000.0 * std::sin(2.0 * M_PI * 660.0 * t) - 1500.0 * n));
    }
    blocks = codedRun(codedLayouts[layout], pcm);
    return blocks;
}

void decodeCall(benchmark::State& state) {
    const int32_t layout = static_cast<int32_t>(state.range(0));
    const std::vector<codedBlock>& blocks = codedProgramme(layout);
    if (blocks.empty()) {
        state.SkipWithError("layout refused by the encoder");
        return;
    }
    ruqcDec_t* decoder = ruqcDecOpen(1, 1, 0, 5);
    std::vector<int16_t> out(RUQC_DEC_OUT_SAMPLES);
    size_t k = 0;
    uint64_t allocations = 0;
    int64_t notClean = 0;
    for (auto _ : state) {
        const codedBlock& b = blocks[k];
        k = (k + 1) % blocks.size();
        const uint64_t before = heapAllocations.load();
        const int32_t result =
            ruqcDecDecode(decoder, b.stream[0].data(), static_cast<uint16_t>(b.stream[0].size()), 1, b.stream[1].data(),
                          static_cast<uint16_t>(b.stream[1].size()), 1, out.data());
        allocations += heapAllocations.load() - before;
        notClean += result != 0;
        benchmark::DoNotOptimize(out.data());
    }
    ruqcDecClose(&decoder);
    state.counters["heapPerCall"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.counters["notClean"] = static_cast<double>(notClean);
    state.counters["realTimeFactor"] =
        benchmark::Counter(2048.0 / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(codedLayouts[layout].name);
}
BENCHMARK(decodeCall)->DenseRange(0, static_cast<int>(std::size(codedLayouts)) - 1)->Unit(benchmark::kMicrosecond);

void openClose(benchmark::State& state) {
    for (auto _ : state) {
        ruqcDec_t* decoder = ruqcDecOpen(1, 1, 0, 5);
        benchmark::DoNotOptimize(decoder);
        ruqcDecClose(&decoder);
    }
}
BENCHMARK(openClose)->Unit(benchmark::kMicrosecond);

// The heap an open decoder holds: blocks in a plain build, bytes under a sanitizer.
void instanceMemory(benchmark::State& state) {
    int64_t held = 0;
    for (auto _ : state) {
        const heapMark before = heapNow();
        ruqcDec_t* decoder = ruqcDecOpen(1, 1, 0, 5);
        held = heapNow().held - before.held;
        ruqcDecClose(&decoder);
    }
    state.counters["heldBlocks"] = static_cast<double>(held);
    state.counters["objectBytes"] = static_cast<double>(sizeof(CRuqcDecoderImpl));
}
BENCHMARK(instanceMemory)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
