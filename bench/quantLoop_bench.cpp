// Rate control and quantisation of one element per frame (perceptual entropy, threshold
// reduction, scalefactor estimation with its passes, the loop with its bit counts), on
// the model's output for noise with clicks and a chord; mean and p99.9 per frame.
#include "quantRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

void codeFrames(benchmark::State& state, int32_t channels, int32_t frameBytes) {
    quantRig rig(channels, frameBytes * 8, 2);
    std::vector<std::vector<psyChannelResult>> outputs;
    std::vector<psyElementResult> elements;
    for (int32_t f = 0; f < 16; ++f) {
        std::vector<float> x = psyNoise(uint32_t(f + 1), 3000.0f);
        const std::vector<float> chord = quantRigSine(523.0f, 4000.0f, f);
        for (size_t i = 0; i < x.size(); ++i) x[i] += chord[i];
        if (f % 4 == 3) x[600] = 30000.0f;
        rig.frame(x, psyNoise(uint32_t(f + 50), 2000.0f), frameBytes * 8);
        outputs.push_back(rig.psy.coreOut);
        elements.push_back(rig.psy.coreElement);
    }
    std::vector<double> times;
    size_t f = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rig.psy.coreOut = outputs[f];
        rig.psy.coreElement = elements[f];
        f = (f + 1) % outputs.size();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(rig.code(frameBytes * 8));
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    double sum = 0.0;
    for (double t : times) sum += t;
    state.counters["meanUs"] = times.empty() ? 0.0 : sum / double(times.size());
    state.counters["p999Us"] = times.empty() ? 0.0 : times[std::min(times.size() - 1, times.size() * 999 / 1000)];
}

void monoElement47(benchmark::State& state) { codeFrames(state, 1, 47); }
BENCHMARK(monoElement47);
void monoElement371(benchmark::State& state) { codeFrames(state, 1, 371); }
BENCHMARK(monoElement371);
void stereoElement93(benchmark::State& state) { codeFrames(state, 2, 93); }
BENCHMARK(stereoElement93);
void stereoElement562(benchmark::State& state) { codeFrames(state, 2, 562); }
BENCHMARK(stereoElement562);

}  // namespace

BENCHMARK_MAIN();
