// Block switching and the forward MDCT per channel and frame: the long transform, the
// eight short transforms and the transient decision on the newest 1024 samples.
#include "encoder/filterbank/mdctFilterbank.h"
#include "encoder/filterbank/transientDetector.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// The fixed seed gives the same samples in every run, so timings can be compared between builds.
std::vector<float> noise(size_t n) {
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x) {
        v = dist(gen);
    }
    return x;
}

void longTransform(benchmark::State& state) {
    const std::vector<float> x = noise(2048);
    std::vector<float> spectrum(1024);
    for (auto _ : state) {
        mdctTransform(x.data(), spectrum.data(), ONLY_LONG);
        benchmark::DoNotOptimize(spectrum.data());
    }
}
BENCHMARK(longTransform);

void eightShortTransforms(benchmark::State& state) {
    const std::vector<float> x = noise(2048);
    std::vector<float> spectrum(1024);
    for (auto _ : state) {
        for (size_t w = 0; w < 8; ++w) {
            // Each short transform reads 256 samples and writes 128 lines. The starts run from 448
            // to 1344, so the last window ends at 1600, 448 samples before the end of the block,
            // and the eight outputs fill the 1024 lines without overlap.
            mdctTransform(x.data() + 448 + 128 * w, spectrum.data() + 128 * w, EIGHT_SHORT);
        }
        benchmark::DoNotOptimize(spectrum.data());
    }
}
BENCHMARK(eightShortTransforms);

void transientDecision(benchmark::State& state) {
    const std::vector<float> x = noise(1024);
    transientState detector;
    transientInit(&detector, 48000, 2);
    // Set after transientInit and left unchanged. The detector itself is carried from one
    // iteration to the next, so later decisions start from the state the earlier ones left.
    detector.newestSamples = x.data();
    for (auto _ : state) {
        transientDecide(&detector, 0);
        benchmark::DoNotOptimize(detector.windowSequence);
    }
}
BENCHMARK(transientDecision);

}  // namespace

BENCHMARK_MAIN();
