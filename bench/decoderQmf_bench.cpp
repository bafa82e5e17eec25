// The decoder's QMF stage per channel and frame: the 32 analysis slots of the 1024 core
// samples, the HF generation and the HF adjustment of the high band between them, and the
// 32 synthesis slots to 2048 samples; and the modulation under the banks, of 32 and of 64
// bands.
#include "codecDsp/qmfModulation.h"
#include "decoder/filterbank/qmfBank.h"
#include "decoder/sbr/sbrChannelProcessor.h"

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

// A channel processor of the default header (k_x 14, top 40, five patches) whose slot rows
// hold noise, with a frame of two high-resolution envelopes, a noise floor and a sinusoid.
struct SbrChannel {
    SbrFrameData frame;
    SbrPrevData previous{};
    std::unique_ptr<SbrChannelProcessor> processor;

    bool make() {
        initSbrHeader(&frame.header, 22050);
        if (createSbrChannelProcessor(processor, 22050, 1024, 2.0f, initSbrConfig(0), &frame, &previous) ||
            resetSbrChannelProcessor(processor.get(), &frame))
            return false;
        const std::vector<float> values = noise(2 * 40 * 64, 5);
        for (size_t r = 0; r < 40; ++r) {
            std::copy(values.begin() + 64 * r, values.begin() + 64 * (r + 1), processor->realSlots[r]);
            std::copy(values.begin() + 64 * (40 + r), values.begin() + 64 * (41 + r), processor->imagSlots[r]);
        }
        frame.grid = SbrFrameGrid{2, {0, 8, 16}, {1, 1}, -1, 1, {0, 16}};
        for (int32_t i = 0; i < 2 * frame.highBands; ++i) frame.envelope[i] = 64.0f * 256.0f;
        for (float& q : frame.noise) q = 0.1f;
        for (int32_t& mode : frame.invfMode) mode = 2;
        frame.addHarmonic[5] = 1;
        return true;
    }
    float** re() { return processor->realSlots.get() + processor->hfOffset; }
    float** im() { return processor->imagSlots.get() + processor->hfOffset; }
};

void hfGeneration(benchmark::State& state) {
    SbrChannel channel;
    if (!channel.make()) return state.SkipWithError("channel processor");
    SbrChannelProcessor& p = *channel.processor;
    for (auto _ : state) {
        generateSbrHighBand(channel.re(), channel.im(), p.adjuster->slotRatio, &channel.frame, p.generator.get(), 14);
        benchmark::DoNotOptimize(p.realSlots.get());
    }
}
BENCHMARK(hfGeneration);

void hfAdjustment(benchmark::State& state) {
    SbrChannel channel;
    if (!channel.make()) return state.SkipWithError("channel processor");
    for (auto _ : state) {
        adjustSbrEnvelope(channel.processor->adjuster.get(), &channel.frame, channel.re(), channel.im(), 14);
        benchmark::DoNotOptimize(channel.processor->realSlots.get());
    }
}
BENCHMARK(hfAdjustment);

// One slot's modulation, of the analysis (32 bands) or the synthesis (64) length: the
// shared kernel under both banks.
void slotModulation(benchmark::State& state) {
    std::unique_ptr<QmfBank> bank;
    const int32_t type = state.range(0) == 32 ? 2 : 1;
    if (createQmfAnalysisBank(bank, 0, type, 1024)) return state.SkipWithError("bank");
    const qmfModulation modulation{bank->bands, bank->preCos.get(), bank->inBandCos.get(), bank->inBandSin.get(),
                                   bank->spectrum.get()};
    const std::vector<float> u = noise(2 * static_cast<size_t>(state.range(0)), 4);
    std::vector<float> re(static_cast<size_t>(state.range(0))), im(re.size());
    for (auto _ : state) {
        qmfAnalysisModulation(modulation, u.data(), re.data(), im.data());
        benchmark::DoNotOptimize(re.data());
    }
}
BENCHMARK(slotModulation)->Arg(32)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
