// Parametric stereo decoding per frame (32 slots x 64 QMF bands at 44100 Hz): reading and
// decoding the parameters, the decorrelator, the level balance, and both as applyPs runs them.
// Every ICC and IID band carries a non-zero value, so no band takes a short path.
#include "decoder/psDecoder.h"
#include "encoder/ps/psTables.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

// Mode 3, both sets frequency-coded: ICC index 3 and IID index 2 then -4 in alternate bands.
std::vector<uint8_t> parameterPayload(int32_t* bitCount) {
    std::vector<int32_t> bits;
    auto put = [&bits](uint32_t value, int32_t n) {
        for (int32_t i = n - 1; i >= 0; --i) bits.push_back(static_cast<int32_t>((value >> i) & 1u));
    };
    auto putDelta = [&put](const psCode& code, int32_t d) {
        const huffCodeword& codeword = code.codes[d + code.lav];
        put(codeword.code, codeword.length);
    };
    put(3, 2);
    put(0, 1);
    putDelta(psIccFreqCode, 3);
    for (int32_t b = 1; b < PS_ICC_BANDS; ++b) putDelta(psIccFreqCode, 0);
    put(0, 1);
    putDelta(psIidFreqCode, 2);
    for (int32_t b = 1; b < PS_IID_BANDS; ++b) putDelta(psIidFreqCode, b % 2 ? -6 : 6);
    std::vector<uint8_t> bytes(bits.size() / 8 + 4, 0);
    for (std::size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) bytes[i / 8] = static_cast<uint8_t>(bytes[i / 8] | (0x80u >> (i % 8)));
    *bitCount = static_cast<int32_t>(bits.size());
    return bytes;
}

// A decoder with the payload's parameters in force, and a frame of noise in channel 0.
struct psFrame {
    std::unique_ptr<PsDecoder> ps;
    int32_t payloadBits = 0;  // before payload, which sets it
    std::vector<uint8_t> payload;
    std::vector<float> store = std::vector<float>(4 * PsDecoder::SLOTS * PsDecoder::QMF_BANDS);
    std::vector<float> input;
    std::vector<float*> rows[4];

    psFrame() : payload(parameterPayload(&payloadBits)) {
        if (createPsDecoder(ps, 44100, PsDecoder::QMF_BANDS, PsDecoder::SLOTS)) std::abort();
        for (int32_t a = 0; a < 4; ++a)
            for (int32_t n = 0; n < PsDecoder::SLOTS; ++n)
                rows[a].push_back(&store[static_cast<std::size_t>((a * PsDecoder::SLOTS + n) * PsDecoder::QMF_BANDS)]);
        std::mt19937 random(1);
        std::normal_distribution<float> noise;
        for (float& v : store) v = noise(random);
        input = store;
        readParameters();
        ps->decodePsParameters();
        if (ps->frameData().mode != 3) std::abort();
    }
    void readParameters() {
        CSbrBitReader reader;
        reader.init(payload.data(), payloadBits);
        ps->readPsData(reader, payloadBits);
    }
    float* const* row(int32_t array) { return rows[array].data(); }
    // Every frame starts from the same input, so that the values neither grow nor fade.
    void restore(benchmark::State& state) {
        state.PauseTiming();
        std::copy(input.begin(), input.end(), store.begin());
        state.ResumeTiming();
    }
};

void BM_PsParametersPerFrame(benchmark::State& state) {
    psFrame f;
    for (auto _ : state) {
        f.readParameters();
        f.ps->decodePsParameters();
        benchmark::DoNotOptimize(f.ps->iidValue()[0]);
    }
    state.counters["bits"] = f.payloadBits;
}
BENCHMARK(BM_PsParametersPerFrame);

using psStep = void (PsDecoder::*)(float* const*, float* const*, float* const*, float* const*);

void BM_PsStepPerFrame(benchmark::State& state, psStep step) {
    psFrame f;
    for (auto _ : state) {
        f.restore(state);
        (f.ps.get()->*step)(f.row(0), f.row(1), f.row(2), f.row(3));
        benchmark::DoNotOptimize(f.store.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(BM_PsStepPerFrame, decorrelate, &PsDecoder::psDecorrelate);
BENCHMARK_CAPTURE(BM_PsStepPerFrame, pan, &PsDecoder::psPan);
BENCHMARK_CAPTURE(BM_PsStepPerFrame, apply, &PsDecoder::applyPs);

}  // namespace

BENCHMARK_MAIN();
