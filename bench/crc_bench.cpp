// CRC throughput per width over a 64 KiB buffer: the CRC object at 8, 16 and 32 bits and
// the reflected crc16.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "services/crc.h"

namespace {

// Measures checksum speed over one fixed 64 KiB buffer, for a table-driven object at three widths
// and for a free function.
std::vector<uint8_t> testBytes() {
    std::vector<uint8_t> bytes(64 * 1024);
    // Gives 7, 138, 13 and so on, wrapping at 256; as 131 is odd, each run of 256 bytes holds
    // every value once.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    return bytes;
}

void crcObjectWidth(benchmark::State& state) {
    const std::vector<uint8_t> bytes = testBytes();
    crcObject crc;
    // The table is built before the loop, so its cost is not timed.
    crc.crcInitTable(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(crc.crcUpdate(bytes.data(), bytes.size(), true));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(crcObjectWidth)->Arg(8)->Arg(16)->Arg(32);

void reflectedCrc16(benchmark::State& state) {
    const std::vector<uint8_t> bytes = testBytes();
    for (auto _ : state) benchmark::DoNotOptimize(crc16(bytes.data(), bytes.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(reflectedCrc16);

}  // namespace

BENCHMARK_MAIN();
