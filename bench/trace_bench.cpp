// The cost of a trace site whose level is off (it must not format), and of one that is on.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "services/trace.h"

static void traceSiteOff(benchmark::State& state) {
    traceLevel level{0};
    int value = 0;
    for (auto _ : state) {
        QM_TRACE(&level, 1, "value %d of %s\n", ++value, "a trace line that is off");
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(traceSiteOff);

static void traceSiteOn(benchmark::State& state) {
    traceLevel level{9};
    FILE* saved = stdout;
    stdout = fopen("/dev/null", "w");
    int value = 0;
    for (auto _ : state) QM_TRACE(&level, 1, "value %d\n", ++value);
    fclose(stdout);
    stdout = saved;
}
BENCHMARK(traceSiteOn);

BENCHMARK_MAIN();
