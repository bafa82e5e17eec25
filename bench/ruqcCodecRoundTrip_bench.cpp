// The encoder and the monitor decoder together, as the core's glue runs them each block:
// ruqcEncEncode of 2048 stereo samples and ruqcDecDecode of the frames it wrote, in every
// stream layout, with the real-time factor of the pair, the heap blocks they allocate per
// call (goal 0) and the heap an open encoder and decoder hold together.
#include "codedRun.h"
#include "heapCounting.h"
#include "ruqcEncCall.h"
#include "testSignals.h"

#include "decoder/interface/ruqcDec.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr double RATE = 44100.0;
constexpr int32_t CALL = 2048;

struct decoderCloser {
    void operator()(ruqcDec_t* decoder) const { ruqcDecClose(&decoder); }
};
using decoderHandle = std::unique_ptr<ruqcDec_t, decoderCloser>;

ruqcEnc_t* openLayout(const codedLayout& l) {
    return openGlueLayout({l.coreBytes, l.enhancedBytes, l.coreMode, l.enhancedMode});
}

// Seven seconds of tones, sweep, noise, clicks, chords, silence and pans, looped.
const std::vector<int16_t>& programme() {
    static const std::vector<int16_t> pcm = signalInterleaved(signalProgramme(7 * 44100, RATE));
    return pcm;
}

void encodeAndDecode(benchmark::State& state) {
    const codedLayout& layout = codedLayouts[state.range(0)];
    const ruqcEncHandle encoder(openLayout(layout));
    const decoderHandle decoder(ruqcDecOpen(1, 1, 0, 5));
    if (!encoder || !decoder) {
        state.SkipWithError("layout refused");
        return;
    }
    const std::vector<int16_t>& pcm = programme();
    std::vector<int16_t> block(2 * CALL), out(RUQC_DEC_OUT_SAMPLES);
    encodeCall call;
    size_t at = 0;
    uint64_t allocations = 0;
    int64_t notClean = 0;
    for (auto _ : state) {
        if (at + block.size() > pcm.size()) at = 0;
        std::copy(pcm.begin() + static_cast<std::ptrdiff_t>(at),
                  pcm.begin() + static_cast<std::ptrdiff_t>(at + block.size()), block.begin());
        at += block.size();
        const uint64_t before = heapAllocations.load();
        call.encode(encoder.get(), block.data(), CALL);
        const int32_t status = ruqcDecDecode(decoder.get(), call.buffers[0], static_cast<uint16_t>(call.bytes[0]), 1,
                                             call.buffers[1], static_cast<uint16_t>(call.bytes[1]), 1, out.data());
        allocations += heapAllocations.load() - before;
        notClean += status != RUQC_DEC_OK;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["heapPerCall"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.counters["notClean"] = static_cast<double>(notClean);
    state.counters["realTimeFactor"] = benchmark::Counter(CALL / RATE, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(layout.name);
}
BENCHMARK(encodeAndDecode)
    ->DenseRange(0, static_cast<int>(std::size(codedLayouts)) - 1)
    ->Unit(benchmark::kMicrosecond);

// The heap an open encoder and decoder hold, in blocks and bytes.
void instanceMemory(benchmark::State& state) {
    const codedLayout& layout = codedLayouts[state.range(0)];
    heapHeld held{};
    for (auto _ : state) {
        held = heapHeldBy([&] {
            return std::pair{ruqcEncHandle(openLayout(layout)), decoderHandle(ruqcDecOpen(1, 1, 0, 5))};
        });
    }
    state.counters["heapBlocksHeld"] = static_cast<double>(held.blocks);
    state.counters["heapBytesHeld"] = static_cast<double>(held.bytes);
    state.SetLabel(layout.name);
}
BENCHMARK(instanceMemory)->DenseRange(0, static_cast<int>(std::size(codedLayouts)) - 1)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
