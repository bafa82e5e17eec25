// Whole SBR elements per frame through the signal set, analysis and coding with the payload
// written: mono, a switched pair (both codings tried), a coupled pair split over two streams;
// and the tonality analysis with its detectors for one channel.
#include "encoder/sbr/sbrTonality.h"
#include "sbrRig.h"
#include "sbrSignals.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int32_t FRAME = 2048;

void elementPerFrame(benchmark::State& state) {
    const int32_t channels = static_cast<int32_t>(state.range(0));
    const int32_t stereoMode = static_cast<int32_t>(state.range(1));
    const int32_t split = static_cast<int32_t>(state.range(2));
    sbrRig rig(channels, stereoMode, split);
    sbrSignalSet signals(11);
    // Enough frames for every kind of signal, prepared before the clock runs.
    std::vector<std::vector<float>> frames;
    for (int32_t f = 0; f < 64; ++f) frames.push_back(signals.nextFrame(channels, FRAME));
    std::size_t next = 0;
    int64_t bits = 0;
    for (auto _ : state) {
        sbrEncEncodeFrame(rig.enc.get(), &rig.payload, frames[next].data());
        next = (next + 1) % frames.size();
        bits += rig.payload.headerBits + rig.payload.dataBitsCore + rig.payload.dataBitsEnhanced;
        bitBufReset(rig.core.get());
        bitBufReset(rig.enhanced.get());
    }
    state.counters["payloadBits"] = benchmark::Counter(static_cast<double>(bits), benchmark::Counter::kAvgIterations);
}
BENCHMARK(elementPerFrame)
    ->ArgNames({"channels", "stereoMode", "split"})
    ->Args({1, 0, 0})
    ->Args({2, 3, 0})
    ->Args({2, 2, 1});

void tonalityAndDetectorsPerChannel(benchmark::State& state) {
    sbrRig rig(1, 0);
    sbrSignalSet signals(3);
    for (int32_t f = 0; f < 4; ++f) sbrEncEncodeFrame(rig.enc.get(), &rig.payload, signals.nextFrame(1, FRAME).data());
    sbrChannel* ch = rig.enc->channel[0].get();
    sbrQmfBuffers* q = ch->qmfBuffers.get();
    const sbrBandTables& t = rig.enc->settings->bands;
    for (auto _ : state) {
        sbrTonalityCorrelate(ch->tonality.get(), q->real.get() + q->complexWriteStart,
                             q->imag.get() + q->complexWriteStart);
        sbrTonalityAnalyseFrame(ch->tonality.get(), ch->data.invfMode, ch->noiseLevels, &ch->data.sinePresent,
                                ch->data.sineFlags, q->compensation.get(), ch->frameGenerator->info.get(),
                                q->transient.position, q->transient.flag, t.highTable, t.highBands,
                                ch->data.harmonicsMode);
        benchmark::DoNotOptimize(ch->noiseLevels);
    }
}
BENCHMARK(tonalityAndDetectorsPerChannel);

}  // namespace

BENCHMARK_MAIN();
