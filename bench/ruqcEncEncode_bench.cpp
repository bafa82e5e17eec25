// The encoder interface per call: ruqcEncEncode on 2048 stereo samples (one frame per
// stream) for the configurations the glue opens, with the real-time factor, the 99.9th
// percentile of a call, the heap blocks allocated per call (goal 0) and the largest frame
// of each stream against its budget (the bit reservoir lets single frames exceed it); the
// open, and the heap an open instance holds.
#include "encoder/interface/ruqcEnc.h"

#include "heapCounting.h"
#include "ruqcEncCall.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Frame budgets in bytes and the modes of the two streams. An enhanced budget of 0 stands for a
// configuration with one stream, and the label and counters then leave the second out.
struct configuration {
    int32_t core, enhanced, coreMode, enhancedMode;
};

// openClose picks entries by position: 2 is 278 bytes alone and 7 is 134 + 423. Inserting a row
// ahead of them changes what it measures.
constexpr configuration configurations[] = {
    {47, 0, 1, 0},     {93, 0, 2, 0},    {278, 0, 2, 0},     {555, 0, 2, 0},    {562, 0, 2, 0},
    {100, 0, 4, 0},    {278, 279, 2, 2}, {134, 423, 4, 2},   {100, 425, 1, 2},
};

// Gives "47 modes 1,0" for a single stream and "278 + 279 modes 2,2" for two.
std::string labelOf(const configuration& c) {
    return std::to_string(c.core) + (c.enhanced ? " + " + std::to_string(c.enhanced) : std::string()) + " modes " +
           std::to_string(c.coreMode) + "," + std::to_string(c.enhancedMode);
}

// The same byte counts go in for the first two arguments. The bandwidth and delay variables are
// only there to be passed and are dropped on return. A null result means the configuration was
// refused.
ruqcEnc_t* openConfiguration(const configuration& c) {
    int32_t bytes[2] = {c.core, c.enhanced};
    int32_t modes[2] = {c.coreMode, c.enhancedMode};
    float bandwidth = 0.0f;
    int32_t delay = 0;
    return ruqcEncOpen(bytes, bytes, modes, &bandwidth, 0, 0, &delay);
}

// 20 s of programme-like stereo, looped: tones, a sweep and noise.
std::vector<int16_t> programme() {
    const size_t frames = 44100 * 20;
    std::vector<int16_t> pcm(frames * 2);
    uint32_t noise = 99;
    for (size_t i = 0; i < frames; ++i) {
        // The unsigned product wraps modulo 2^32, which the generator relies on. Its upper 16 bits
        // give n between -0.5 and just under 0.5, the same sequence in every run.
        noise = noise * 1664525u + 1013904223u;
        const double n = static_cast<double>(noise >> 16) / 65536.0 - 0.5;
        const double t = static_cast<double>(i) / 44100.0;
        // The phase grows with the square of t, so the frequency is 200 + 800 * t Hz: from 200 Hz
        // up to 16200 Hz at 20 s, still below half the sampling rate.
        const double sweep = std::sin(2.0 * M_PI * (200.0 + 400.0 * t) * t);
        // The amplitudes add up to at most 7000 + 4000 + 750 = 11750, well within int16_t, so the
        // cast cannot overflow. A louder part must keep that sum below 32767.
        pcm[2 * i] = static_cast<int16_t>(7000.0 * sweep + 4000.0 * std::sin(2.0 * M_PI * 440.0 * t) + 1500.0 * n);
        pcm[2 * i + 1] = static_cast<int16_t>(6000.0 * sweep - 3000.0 * std::sin(2.0 * M_PI * 660.0 * t) - 1500.0 * n);
    }
    return pcm;
}

void encodeCall(benchmark::State& state) {
    const configuration& c = configurations[state.range(0)];
    ruqcEnc_t* encoder = openConfiguration(c);
    if (encoder == nullptr) {
        state.SkipWithError("configuration refused");
        return;
    }
    // Static, so the 20 s of signal are computed once and shared by all configurations and
    // repeated runs.
    static const std::vector<int16_t> pcm = programme();
    const size_t callSamples = 2 * 2048;
    std::vector<int16_t> block(callSamples);
    // The buffer sizes and the capacity array below state the same 8192 bytes and must be changed
    // together.
    std::vector<uint8_t> frames[2] = {std::vector<uint8_t>(8192), std::vector<uint8_t>(8192)};
    uint8_t* out[2] = {frames[0].data(), frames[1].data()};
    int32_t capacity[2] = {8192, 8192};
    int32_t bytes[2] = {};
    int32_t zeros[2] = {};
    int32_t stats[3][2] = {};
    std::vector<double> callMicros;
    callMicros.reserve(1 << 16);
    size_t at = 0;
    uint64_t allocations = 0;
    int32_t largest[2] = {};
    for (auto _ : state) {
        // The signal holds 1764000 values, which is 430 whole calls of 4096. The 2720 values left
        // over are skipped and reading starts again at the front.
        if (at + callSamples > pcm.size()) at = 0;
        std::copy(pcm.begin() + static_cast<std::ptrdiff_t>(at),
                  pcm.begin() + static_cast<std::ptrdiff_t>(at + callSamples), block.begin());
        at += callSamples;
        // The heap counter is read outside the two clock readings, so they enclose the encoder
        // call alone.
        const uint64_t heapBefore = heapAllocations.load();
        const auto start = std::chrono::steady_clock::now();
        ruqcEncEncode(encoder, block.data(), 2048, out, capacity, bytes, zeros, zeros, stats[0], stats[1], stats[2]);
        const auto end = std::chrono::steady_clock::now();
        allocations += heapAllocations.load() - heapBefore;
        for (int32_t s = 0; s < 2; ++s) largest[s] = std::max(largest[s], bytes[s]);
        // Stops at the reserved capacity, at least 65536 entries, so the vector never reallocates
        // inside the loop. In a longer run the percentile covers the first calls only.
        if (callMicros.size() < callMicros.capacity())
            callMicros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        benchmark::DoNotOptimize(frames[0].data());
    }
    ruqcEncClose(encoder);
    std::sort(callMicros.begin(), callMicros.end());
    // The index is rounded down: 2000 calls give entry 1998, the second largest, while up to 1000
    // calls give the largest one.
    if (!callMicros.empty())
        state.counters["p99.9_us"] = callMicros[std::min(callMicros.size() - 1, callMicros.size() * 999 / 1000)];
    state.counters["largestFrame1"] = largest[0];
    state.counters["budget1"] = c.core;
    if (c.enhanced) {
        state.counters["largestFrame2"] = largest[1];
        state.counters["budget2"] = c.enhanced;
    }
    state.counters["heapPerCall"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    // Each call stands for 2048 / 44100 s, about 46.4 ms of audio, so a call taking 0.464 ms shows
    // as a factor of 100.
    state.counters["realTimeFactor"] =
        benchmark::Counter(2048.0 / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(labelOf(c));
}
// DenseRange includes its upper end, hence the minus one; a new row in the table is picked up
// without a change here.
BENCHMARK(encodeCall)->DenseRange(0, static_cast<int>(std::size(configurations)) - 1);

void openClose(benchmark::State& state) {
    const configuration& c = configurations[state.range(0)];
    for (auto _ : state) {
        ruqcEnc_t* encoder = openConfiguration(c);
        benchmark::DoNotOptimize(encoder);
        ruqcEncClose(encoder);
    }
    state.SetLabel(labelOf(c));
}
BENCHMARK(openClose)->Arg(2)->Arg(7)->Unit(benchmark::kMicrosecond);

// The heap an open instance holds: blocks (bytes under a sanitizer) and bytes.
void instanceMemory(benchmark::State& state) {
    const configuration& c = configurations[state.range(0)];
    heapHeld held{};
    // The lambda returns an owning handle, so the encoder is still open when the lambda ends and
    // is closed with the handle. Each iteration overwrites held, and the last one is reported.
    for (auto _ : state) held = heapHeldBy([&] { return ruqcEncHandle(openConfiguration(c)); });
    state.counters["heapBlocksHeld"] = static_cast<double>(held.blocks);
    state.counters["heapBytesHeld"] = static_cast<double>(held.bytes);
    state.SetLabel(labelOf(c));
}
BENCHMARK(instanceMemory)->DenseRange(0, static_cast<int>(std::size(configurations)) - 1)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
