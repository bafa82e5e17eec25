// The sample-rate converter per frame: the encoder's 2:1 converter (44100 to 22050 Hz,
// overlap-add path) on 2048 input samples per channel, a direct polyphase pair and the
// interpolated path per output block of 1024 samples, and the creation of the 2:1 design.
#include "encoder/resample/sampleRateConverter.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

struct pair {
    int32_t inRate;
    int32_t outRate;
    float cutoff;
};

constexpr pair pairs[] = {
    {44100, 22050, 1.15f * 4823.0f},
    {48000, 44100, 0.0f},
    {11025, 48000, 0.0f},
};

// Real time per frame: the input block's duration at the input rate.
void convertFrame(benchmark::State& state) {
    const pair& p = pairs[state.range(0)];
    const auto channels = static_cast<int32_t>(state.range(1));
    std::unique_ptr<resampler> converter;
    if (resamplerCreate(&converter, channels, RESAMPLER_FIXED_OUTPUT, channels * 1024, p.inRate, p.outRate,
                        p.cutoff, 0.1f, 0) != 0) {
        state.SkipWithError("design refused");
        return;
    }
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> in(static_cast<size_t>(converter->inBlock));
    for (float& v : in) v = dist(gen);
    std::vector<float> out(static_cast<size_t>(converter->outBlock));
    for (auto _ : state) {
        uint32_t consumed = static_cast<uint32_t>(converter->inBlock);
        uint32_t produced = 0;
        resamplerRun(converter.get(), in.data(), out.data(), &consumed, &produced);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["realTimeFactor"] = benchmark::Counter(
        static_cast<double>(converter->inBlockPerChannel) / p.inRate, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(std::to_string(p.inRate) + " -> " + std::to_string(p.outRate));
}
BENCHMARK(convertFrame)->ArgsProduct({{0, 1, 2}, {1, 2}});

void createDownsampler(benchmark::State& state) {
    for (auto _ : state) {
        std::unique_ptr<resampler> converter;
        resamplerCreate(&converter, 2, RESAMPLER_FIXED_OUTPUT, 2048, 44100, 22050, 1.15f * 4823.0f, 0.1f, 0);
        benchmark::DoNotOptimize(converter.get());
    }
}
BENCHMARK(createDownsampler);

}  // namespace

BENCHMARK_MAIN();
