// The decoder's QMF stage per channel and frame: the 32 analysis slots of the 1024 core
// samples and the 32 synthesis slots to 2048 samples; and the kernels under them, the
// DCT-IV / DST-IV pair of 32 and of 64 points.
#include "decoder/qmfBank.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

std::vector<float> noise(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x) v = dist(gen);
    return x;
}

struct SlotRows {
    std::vector<float> re, im;
    std::vector<float*> reRows, imRows;
    SlotRows() : re(noise(32 * 64, 1)), im(noise(32 * 64, 2)) {
        for (size_t i = 0; i < 32; ++i) {
            reRows.push_back(re.data() + 64 * i);
            imRows.push_back(im.data() + 64 * i);
        }
    }
};

void analysis32Slots(benchmark::State& state) {
    std::unique_ptr<QmfBank> bank;
    if (createQmfAnalysisBank(bank, 0, 2, 1024)) return state.SkipWithError("analysis bank");
    const std::vector<float> input = noise(288 + 1024, 3);
    SlotRows rows;
    for (auto _ : state) {
        qmfAnalysisFn(input.data(), rows.reRows.data(), rows.imRows.data(), bank.get());
        benchmark::DoNotOptimize(rows.re.data());
    }
}
BENCHMARK(analysis32Slots);

void synthesis32Slots(benchmark::State& state) {
    std::unique_ptr<QmfBank> bank;
    if (createQmfSynthesisBank(bank, 0, 2048, 1.0f, 1.0f)) return state.SkipWithError("synthesis bank");
    bank->lowBand = 20;
    bank->highBand = 64;
    SlotRows rows;
    std::vector<float> out(2048);
    for (auto _ : state) {
        qmfSynthesisFn(rows.reRows.data(), rows.imRows.data(), out.data(), bank.get());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(synthesis32Slots);

// One slot's pair of transforms, of the analysis (32) or the synthesis (64) length.
void dctAndDstPair(benchmark::State& state) {
    std::unique_ptr<QmfBank> bank;
    const int32_t type = state.range(0) == 32 ? 2 : 1;
    if (createQmfAnalysisBank(bank, 0, type, 1024)) return state.SkipWithError("bank");
    const TrigTables trig = bank->trigTables();
    std::vector<float> data = noise(2 * static_cast<size_t>(state.range(0)), 4);
    for (auto _ : state) {
        dctIV(data.data(), trig);
        dstIV(data.data() + state.range(0), trig);
        benchmark::DoNotOptimize(data.data());
    }
}
BENCHMARK(dctAndDstPair)->Arg(32)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
