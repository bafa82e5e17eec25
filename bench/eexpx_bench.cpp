// The cost of an empty core call with handle 1 (what the core thread does every 500 us
// once the instance exists) and of one pool buffer taken and returned.
#include <benchmark/benchmark.h>

#include "radioCore/bufferPool.h"
#include "radioCore/eexpx.h"
#include "coreIo.h"

static void emptyCallHandle1(benchmark::State& state) {
    coreOutputArea out;
    coreIoBuilder init(0);
    init.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_INIT, coreInitImage().bytes);
    if (eexpx_process(init.io(), out.io()) != 1) {
        state.SkipWithError("INIT failed");
        return;
    }
    coreIoBuilder empty(1);
    EEXPX_IO_t* in = empty.io();
    for (auto _ : state) {
        benchmark::DoNotOptimize(eexpx_process(in, out.io()));
    }
    coreIoBuilder close(1);
    close.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_CLOSE);
    eexpx_process(close.io(), out.io());
}
BENCHMARK(emptyCallHandle1);

static void poolGetFreePair(benchmark::State& state) {
    if (BP_init() != 1) {
        state.SkipWithError("pools did not open");
        return;
    }
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        void* data = bp_malloc(size);
        benchmark::DoNotOptimize(data);
        bp_freebuf(data);
    }
    bp_close();
}
BENCHMARK(poolGetFreePair)->Arg(100)->Arg(4000)->Arg(40000);

BENCHMARK_MAIN();
