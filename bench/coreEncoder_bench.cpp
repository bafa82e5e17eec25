// One core frame of every stream (the model, rate control, quantisation, noiseless
// coding, the writer and the reservoir) on pink noise with clicks and a chord; mean and
// p99.9 per call, and the mean per coded channel.
#include "coreEncRig.h"
#include "testSignals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

// Times single frame calls of a core coder rig on a synthetic signal and adds its own statistics
// to the benchmark's. The small cases below only choose a setup and pass it to one shared
// function. That function opens the rig, builds 64 frames of left and right signal once, and
// replays them in a ring for as long as the benchmark asks. The sorted call times then give the
// mean, the 99.9th percentile and the mean per coded channel. A rig that did not open ends the
// case with an error before anything is timed.
void encodeFrames(benchmark::State& state, const coreEncRigSetup& setup) {
    coreEncRig rig(setup);
    if (rig.openResult != 0) {
        state.SkipWithError("the core coder did not open");
        return;
    }
    constexpr int32_t frames = 64;
    std::vector<float> left = signalPinkNoise(1, 8000.0, frames * 1024);
    const std::vector<float> chord = signalChord({262.0, 392.0, 523.0}, 3000.0, frames * 1024, 22050.0);
    const std::vector<float> right = signalPinkNoise(2, 6000.0, frames * 1024);
    for (size_t i = 0; i < left.size(); ++i) left[i] += chord[i];
    // Sets 16 clicks in the left channel, at sample 600 of frames 3, 7 and so on up to 63; the
    // first is sample 3672.
    for (int32_t f = 3; f < frames; f += 4) left[size_t(1024 * f + 600)] = 30000.0f;

    std::vector<double> times;
    int32_t f = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The copies allocate memory, so they are made while the timer is paused.
        const std::vector<float> l(left.begin() + 1024 * f, left.begin() + 1024 * (f + 1));
        const std::vector<float> r(right.begin() + 1024 * f, right.begin() + 1024 * (f + 1));
        f = (f + 1) % frames;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(rig.frame(l, r, nullptr));
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    double sum = 0.0;
    for (double t : times) sum += t;
    const double mean = times.empty() ? 0.0 : sum / double(times.size());
    state.counters["meanUs"] = mean;
    // For 5000 calls this is entry 4995; up to 1000 calls it is simply the slowest one.
    state.counters["p999Us"] = times.empty() ? 0.0 : times[std::min(times.size() - 1, times.size() * 999 / 1000)];
    state.counters["perChannelUs"] = mean / double(rig.config.codedChannels);
}

void mono186(benchmark::State& state) { encodeFrames(state, coreEncRigStreams(1, 1, 186)); }
BENCHMARK(mono186);
void stereo278(benchmark::State& state) { encodeFrames(state, coreEncRigStreams(1, 2, 278)); }
BENCHMARK(stereo278);
void mono134Stereo423(benchmark::State& state) { encodeFrames(state, coreEncRigStreams(2, 1, 134, 2, 423)); }
BENCHMARK(mono134Stereo423);
void stereo278Stereo279(benchmark::State& state) { encodeFrames(state, coreEncRigStreams(2, 2, 278, 2, 279)); }
BENCHMARK(stereo278Stereo279);

}  // namespace

BENCHMARK_MAIN();
