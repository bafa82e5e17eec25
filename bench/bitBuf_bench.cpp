// Bit buffer throughput as a core frame uses it: writing fields of 1 to 16 bits, reading
// them back as fields and as bytes, and the SBR check word over one payload.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "encoder/bitstream/bitBufCrc.h"

namespace {

// The field widths of one frame of about 4600 bits (a 562-byte stream-1 frame).
std::vector<int32_t> fieldWidths() {
    std::vector<int32_t> widths;
    // The fixed seed gives the same widths on every run, so results can be compared. The first
    // step yields 3554416254, whose upper half 54236 leaves 12 modulo 16, so the first field is 13
    // bits wide.
    uint32_t seed = 12345;
    for (int32_t total = 0; total < 4600;) {
        seed = seed * 1103515245u + 12345u;
        // The upper half is used because the low bits of such a generator repeat in very short
        // cycles.
        const int32_t n = 1 + static_cast<int32_t>((seed >> 16) % 16);
        widths.push_back(n);
        // The last field may overshoot the limit, so the frame ends between 4600 and 4615 bits;
        // callers take the exact figure from totalBits.
        total += n;
    }
    return widths;
}

int64_t totalBits(const std::vector<int32_t>& widths) {
    int64_t bits = 0;
    for (int32_t n : widths) bits += n;
    return bits;
}

// The value sequence restarts from the same constant on each call, so every frame written for the
// same widths holds the same bits.
void writeFrame(bitBuf* buffer, const std::vector<int32_t>& widths) {
    uint32_t value = 0x9E3779B9u;
    for (int32_t n : widths) {
        // The mask keeps the low n bits, 31 for a 5-bit field. The shift is defined only for n
        // below 32, which the widths of 1 to 16 respect.
        bitBufWriteBits(buffer, value & ((1u << n) - 1u), n);
        value = value * 2654435761u + 1u;
    }
}

void bitBufWriteFields(benchmark::State& state) {
    const std::vector<int32_t> widths = fieldWidths();
    bitBufOwner buffer(bitBufCreate(64000));
    for (auto _ : state) {
        // Without the reset, each iteration would add its frame behind the previous one.
        bitBufReset(buffer.get());
        writeFrame(buffer.get(), widths);
        benchmark::DoNotOptimize(buffer->writeWord);
    }
    // Multiplying before dividing by 8 rounds once for the whole run and not once per frame.
    state.SetBytesProcessed(state.iterations() * totalBits(widths) / 8);
}
BENCHMARK(bitBufWriteFields);

void bitBufReadFields(benchmark::State& state) {
    const std::vector<int32_t> widths = fieldWidths();
    bitBufOwner buffer(bitBufCreate(64000));
    for (auto _ : state) {
        // Reading uses up the frame, so it is written again for each iteration with the timer
        // stopped.
        state.PauseTiming();
        bitBufReset(buffer.get());
        writeFrame(buffer.get(), widths);
        state.ResumeTiming();
        uint32_t sum = 0;
        // The fields are read with the widths they were written with, in the same order; the sum
        // keeps the reads from being optimised away.
        for (int32_t n : widths) sum += bitBufReadBits(buffer.get(), n);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * totalBits(widths) / 8);
}
BENCHMARK(bitBufReadFields);

void bitBufReadFrameBytes(benchmark::State& state) {
    const std::vector<int32_t> widths = fieldWidths();
    bitBufOwner buffer(bitBufCreate(64000));
    // Rounded down to whole bytes, so up to 7 bits at the end of the frame stay unread.
    std::vector<uint8_t> out(static_cast<std::size_t>(totalBits(widths) / 8));
    for (auto _ : state) {
        state.PauseTiming();
        bitBufReset(buffer.get());
        writeFrame(buffer.get(), widths);
        state.ResumeTiming();
        bitBufReadBytes(buffer.get(), out.data(), static_cast<int32_t>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(bitBufReadFrameBytes);

// The 10-bit SBR check word over one payload of range(0) bits, bit by bit as in use.
void sbrCheckWordPerFrame(benchmark::State& state) {
    const int32_t payloadBits = static_cast<int32_t>(state.range(0));
    bitBufOwner buffer(bitBufCreate(4096));
    // Filled in steps of 16 bits with the remainder last: 600 bits take 37 full steps and one of
    // 8, 4000 bits take 250 full steps.
    for (int32_t left = payloadBits; left > 0; left -= 16) bitBufWriteBits(buffer.get(), 0xA5C3, left < 16 ? left : 16);
    const std::unique_ptr<bitBufCrc> engine = bitBufCrcCreate(buffer.get(), 0x233, 0x200, 0, 10, 1);
    for (auto _ : state) {
        bitBufCrcReset(engine.get());
        // The region is set again after every reset, so each iteration covers the same payload,
        // which is written only once before the loop.
        engine->regions[0] = {0, payloadBits, BIT_BUF_CRC_NO_LIMIT, 0};
        benchmark::DoNotOptimize(bitBufCrcValue(engine.get()));
    }
    state.SetBytesProcessed(state.iterations() * payloadBits / 8);
}
BENCHMARK(sbrCheckWordPerFrame)->Arg(600)->Arg(4000);

}  // namespace

BENCHMARK_MAIN();
