// Link packet parser throughput, fed byte by byte and a whole packet per piece, and the
// memory of the data link manager's pool of 100 packets of 30000 bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "hdpLib/hdpPacket.h"

namespace {

// The payload counts up and wraps at a byte, so byte 256 holds 0 again. The CRC is filled in last,
// once the payload is in place.
std::vector<uint8_t> wirePacket(uint32_t payload) {
    hdpPacket builder(64);
    builder.resizeHdpBuffer(payload, 0);
    for (uint32_t i = 0; i < payload; ++i) builder.getPayload()[i] = static_cast<uint8_t>(i);
    builder.setRxComplete();
    builder.fillHdpCrc();
    return std::vector<uint8_t>(builder.getPacketStart(), builder.getPacketStart() + builder.getPacketLength());
}

// One packet object takes the same wire bytes on every pass with no reset between, so its
// construction stays out of the timing.
void parse(benchmark::State& state, int32_t maxPiece) {
    const std::vector<uint8_t> wire = wirePacket(static_cast<uint32_t>(state.range(0)));
    hdpPacket packet(30000);
    for (auto _ : state) {
        size_t pos = 0;
        while (pos < wire.size()) {
            uint8_t* where = nullptr;
            int32_t want = 0;
            packet.reqHdpData(&where, &want);
            // The remaining length keeps the copy inside the wire bytes. The parser must ask for
            // more than 0 each time, or the loop would not advance.
            const size_t piece = std::min({static_cast<size_t>(want), static_cast<size_t>(maxPiece), wire.size() - pos});
            memcpy(where, &wire[pos], piece);
            packet.newHdpData(static_cast<int32_t>(piece));
            pos += piece;
        }
        benchmark::DoNotOptimize(packet.checkHdpCrc());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(wire.size()));
}

void parseByteWise(benchmark::State& state) { parse(state, 1); }
// 1 << 20 is 1048576 bytes, more than either packet here, so the parser's own requests set the
// piece size.
void parseWholePacket(benchmark::State& state) { parse(state, 1 << 20); }
BENCHMARK(parseByteWise)->Arg(100)->Arg(4000);
BENCHMARK(parseWholePacket)->Arg(100)->Arg(4000);

void poolMemory(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::unique_ptr<hdpPacket>> pool;
        size_t bytes = 0;
        for (int i = 0; i < 100; ++i) {
            pool.push_back(std::make_unique<hdpPacket>(30000));
            // Leaves out the vector and its pointers.
            bytes += sizeof(hdpPacket) + static_cast<size_t>(pool.back()->capacity());
        }
        state.counters["poolBytes"] = static_cast<double>(bytes);
    }
}
// The result is a size, not a time, so one pass is enough.
BENCHMARK(poolMemory)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
