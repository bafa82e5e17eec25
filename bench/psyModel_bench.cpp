// The psychoacoustic model per channel and frame, MDCT and TNS included: noise with a
// click every fourth frame, so that short blocks and filters take their share.
#include "psyRig.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void runFrames(benchmark::State& state, int32_t core, int32_t last, int32_t streams) {
    psyRig rig(core, last, streams);
    std::vector<std::vector<float>> frames;
    for (uint32_t f = 0; f < 8; ++f) {
        frames.push_back(psyNoise(f + 1, 3000.0f));
        if (f % 4 == 3) {
            frames.back()[700] = 30000.0f;
        }
    }
    size_t f = 0;
    for (auto _ : state) {
        const std::vector<float>& x = frames[f];
        f = (f + 1) % frames.size();
        benchmark::DoNotOptimize(rig.frame(x, frames[f]));
    }
    // Time per channel and frame: divide by the analysed channels.
    const double channels = streams == 1 ? core : last;
    state.counters["channels"] = channels;
    state.counters["perChannel"] = benchmark::Counter(static_cast<double>(state.iterations()) * channels,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void monoFrame(benchmark::State& state) { runFrames(state, 1, 1, 1); }
BENCHMARK(monoFrame);

void stereoFrame(benchmark::State& state) { runFrames(state, 2, 2, 1); }
BENCHMARK(stereoFrame);

void monoCoreStereoEnhancementFrame(benchmark::State& state) { runFrames(state, 1, 2, 2); }
BENCHMARK(monoCoreStereoEnhancementFrame);

}  // namespace

BENCHMARK_MAIN();
