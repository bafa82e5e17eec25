// Noiseless coding cost per channel, as the quantisation loop pays it at every step:
// sectioning and counting one long channel and one short channel of three groups, with
// pairwise merging only and with full merging.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "encoder/noiseless/sectionData.h"

namespace {

struct channel {
    int32_t windowSequence, bandsPerGroup, groupCount;
    std::vector<int32_t> offsets, values, maxAbs, scalefactors;
};

// Band widths of 4..16 lines, values falling with frequency as music's do.
channel makeChannel(bool shortWindows) {
    channel c{shortWindows ? WINDOW_EIGHT_SHORT : 0, shortWindows ? 14 : 49, shortWindows ? 3 : 1, {}, {}, {}, {}};
    uint32_t seed = 2026;
    const int32_t bands = c.bandsPerGroup * c.groupCount;
    c.offsets.push_back(0);
    for (int32_t b = 0; b < bands; ++b) {
        const int32_t width = 4 * (1 + b % c.bandsPerGroup / 12);
        const int32_t range = 20 - 18 * (b % c.bandsPerGroup) / c.bandsPerGroup;
        int32_t m = 0;
        for (int32_t i = 0; i < width; ++i) {
            seed = seed * 1103515245u + 12345u;
            const int32_t v = static_cast<int32_t>((seed >> 16) % static_cast<uint32_t>(2 * range + 1)) - range;
            c.values.push_back(v);
            m = std::max(m, std::abs(v));
        }
        c.offsets.push_back(c.offsets.back() + width);
        c.maxAbs.push_back(m);
        c.scalefactors.push_back(100 + b % 7);
    }
    return c;
}

void sectionCount(benchmark::State& state) {
    const channel c = makeChannel(state.range(0) != 0);
    const std::unique_ptr<sectionWork> work = sectionWorkCreate();
    sectionTablesInit(work.get(), static_cast<int32_t>(state.range(1)));
    sectionData data{};
    for (auto _ : state)
        benchmark::DoNotOptimize(sectionCountBits(work.get(), c.values.data(), c.maxAbs.data(), c.scalefactors.data(),
                                                  c.windowSequence, c.bandsPerGroup * c.groupCount, c.bandsPerGroup,
                                                  c.bandsPerGroup, c.offsets.data(), &data));
    state.counters["bits"] = data.sideInfoBits + data.spectralBits + data.scalefactorBits;
}
BENCHMARK(sectionCount)->ArgNames({"short", "fullMerge"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});

}  // namespace

BENCHMARK_MAIN();
