// The SBR front end per channel and frame: the 64-band QMF analysis of 2048 samples, and
// the transient and split detection with the grid on one frame's energy rows; also the
// whole front end of a stereo element.
#include "encoder/filterbank/qmfBank.h"
#include "encoder/sbr/sbrEncoder.h"
#include "encoder/sbr/sbrFrameGenerator.h"
#include "encoder/sbr/sbrTransient.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// The generator is seeded afresh on every call, so equal lengths give equal samples in [-1, 1) and
// runs can be compared with each other.
std::vector<float> noise(size_t n) {
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x) v = dist(gen);
    return x;
}

void qmfAnalysisPerFrame(benchmark::State& state) {
    std::unique_ptr<qmfBank> bank;
    qmfOpen(&bank, 1.0f, QMF_SBR_ANALYSIS_64);
    // The buffer is longer than one frame: the bank's overlap comes on top of the 32 slots of 64
    // new samples, so its size is known only once the bank is open.
    std::vector<float> signal = noise(static_cast<size_t>(bank->overlap + 32 * 64));
    std::vector<float> re(32 * 64), im(32 * 64);
    std::vector<float*> reRows, imRows;
    // Slot i starts at 64 * i in the flat arrays, slot 31 at 1984. The rows point into the
    // vectors, which must not be resized from here on.
    for (int32_t i = 0; i < 32; ++i) {
        reRows.push_back(re.data() + i * 64);
        imRows.push_back(im.data() + i * 64);
    }
    for (auto _ : state) {
        qmfProcessSlots(signal.data(), 1, reRows.data(), imRows.data(), 32, bank.get());
        benchmark::DoNotOptimize(re.data());
    }
}
BENCHMARK(qmfAnalysisPerFrame);

void transientDetectionAndGrid(benchmark::State& state) {
    std::unique_ptr<sbrTransientDetector> detector;
    sbrTransientCreate(&detector, 2048, 44100, 1.0f, 6000.0f, 47, 0.0f, 32, 64, 8, 64);
    const int32_t settings[5] = {1, 0, 1, 1, 1};
    std::unique_ptr<sbrFrameGenerator> generator;
    sbrFrameGenCreate(&generator, settings, 16, 1);
    std::vector<float> energy = noise(64 * 64);
    // Squaring turns the signed noise into values that can stand as energies, none below zero.
    for (float& e : energy) e *= e;
    std::vector<float*> rows;
    for (int32_t r = 0; r < 64; ++r) rows.push_back(energy.data() + r * 64);
    // Seventeen borders enclose the 16 bands passed with them; band 0 runs from 14 to 15 and the
    // last from 39 + 4 = 43 to 47.
    const int32_t high[] = {14, 15, 16, 17, 18, 19, 20, 22, 24, 26, 28, 30, 33, 36, 39, 43, 47};
    // Counts from 1 inside the loop, so the forced transients fall at positions 4, 8, 12 and 0 in
    // turn.
    int32_t frame = 0;
    for (auto _ : state) {
        // Both detectors run on every pass and share this result. A forced transient replaces it
        // only afterwards, so the detection work is timed on those passes too.
        sbrTransientResult result{};
        sbrTransientDetect(rows.data(), detector.get(), &result, 2, 0);
        sbrFrameSplitDetect(rows.data(), detector.get(), high, 16, 64, 2, 32, &result, 0);
        // Every fourth frame carries a transient, so that all classes of grid are built.
        if (++frame % 4 == 0) result = {frame % 16, 1};
        benchmark::DoNotOptimize(sbrFrameGenerate(generator.get(), &result, 0));
    }
}
BENCHMARK(transientDetectionAndGrid);

void stereoElementFrontEnd(benchmark::State& state) {
    sbrConfig cfg;
    sbrConfigDefaults(&cfg, 0, 2, 1024);
    cfg.channels = 2;
    cfg.coreRate = 22050;
    cfg.totalBitRate = 48000;
    std::unique_ptr<sbrEncoder> enc;
    sbrPayloadInfo payload{};
    sbrEncCreate(&enc, &cfg, &payload);
    // One frame of 2048 samples for each of the two channels, made before the loop so that drawing
    // noise is not timed; every pass encodes this same input.
    const std::vector<float> input = noise(2 * 2048);
    for (auto _ : state) sbrEncEncodeFrame(enc.get(), &payload, input.data());
}
BENCHMARK(stereoElementFrontEnd);

}  // namespace

BENCHMARK_MAIN();
