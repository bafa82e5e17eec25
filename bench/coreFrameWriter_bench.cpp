// Writing one encoded frame of a stream: a mono or stereo element, long or short windows,
// with 48 coded bands (long) or four groups of short bands and a 300-bit SBR payload; the
// channels' section data is counted beforehand, as the quantisation loop leaves it (its
// cost per channel is sectionData_bench's figure).
#include <benchmark/benchmark.h>

#include "codedElement.h"

#include "encoder/bitstream/coreFrameWriter.h"
#include "encoder/noiseless/sectionData.h"

#include <random>

namespace {

void frameWrite(benchmark::State& state) {
    std::mt19937 rng(2026);
    const std::unique_ptr<sectionWork> work = sectionWorkCreate();
    const std::unique_ptr<padPattern> pattern = padPatternCreate();
    codedElementShape shape;
    shape.channels = static_cast<int32_t>(state.range(0));
    shape.windowSequence = state.range(1) ? WINDOW_EIGHT_SHORT : 0;
    shape.grouping = 0x5B;  // four groups
    shape.maxSfb = state.range(1) ? codedShortBands() - 2 : codedLongBands() - 2;
    shape.largestValue = 100;
    shape.msMode = 1;
    shape.sbrBits = 300;
    codedElement element;
    buildCodedElement(shape, 0, 2, 0, 0, work.get(), rng, &element);
    element.quant->fillBits = 127;
    bitBufOwner frame(bitBufCreate(64000 * 2));
    adtsCrcRegions regions{};
    int32_t bits = 0;
    for (auto _ : state) {
        // The payload buffer is drained by every frame: refill it a word at a time.
        bitBufReset(element.sbrBuffer.get());
        for (int32_t i = 0; i < shape.sbrBits; i += 32)
            bitBufWriteBits(element.sbrBuffer.get(), 0xA5A5A5A5u, shape.sbrBits - i < 32 ? shape.sbrBits - i : 32);
        bitBufReset(frame.get());
        int32_t spent = 0;
        benchmark::DoNotOptimize(coreWriteFrame(frame.get(), &spent, 0, element.stream, &regions, pattern.get()));
        bits = spent;
    }
    state.counters["frameBits"] = bits;
}
BENCHMARK(frameWrite)->ArgNames({"channels", "short"})->Args({1, 0})->Args({2, 0})->Args({1, 1})->Args({2, 1});

}  // namespace

BENCHMARK_MAIN();
