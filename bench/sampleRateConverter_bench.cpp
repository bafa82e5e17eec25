// The sample-rate converter per frame: the encoder's 2:1 converter (44100 to 22050 Hz,
// overlap-add path) on 2048 input samples per channel, a direct polyphase pair and the
// interpolated path per output block of 1024 samples, and the creation of the 2:1 design.
// Beside the 2:1 converter, the same filter in direct polyphase form (each output the
// prototype's taps dotted with the newest inputs, symmetric taps folded, eight partial
// sums), with its agreement with the converter's output in dB.
#include "encoder/resample/sampleRateConverter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

struct pair {
    int32_t inRate;
    int32_t outRate;
    float cutoff;
};

constexpr pair pairs[] = {
    {44100, 22050, 1.15f * 4823.0f},
    {48000, 44100, 0.0f},
    {11025, 48000, 0.0f},
};

// The converter of a pair for output blocks of 1024 samples per channel; null when the
// design is refused.
std::unique_ptr<resampler> frameConverter(const pair& p, int32_t channels) {
    std::unique_ptr<resampler> converter;
    resamplerCreate(&converter, channels, RESAMPLER_FIXED_OUTPUT, channels * 1024, p.inRate, p.outRate, p.cutoff,
                    0.1f, 0);
    return converter;
}

// Real time per frame: the input block's duration at the input rate.
void convertFrame(benchmark::State& state) {
    const pair& p = pairs[state.range(0)];
    const std::unique_ptr<resampler> converter = frameConverter(p, static_cast<int32_t>(state.range(1)));
    if (!converter) {
        state.SkipWithError("design refused");
        return;
    }
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> in(static_cast<size_t>(converter->inBlock));
    for (float& v : in) v = dist(gen);
    std::vector<float> out(static_cast<size_t>(converter->outBlock));
    for (auto _ : state) {
        uint32_t consumed = static_cast<uint32_t>(converter->inBlock);
        uint32_t produced = 0;
        resamplerRun(converter.get(), in.data(), out.data(), &consumed, &produced);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["realTimeFactor"] = benchmark::Counter(
        static_cast<double>(converter->inBlockPerChannel) / p.inRate, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(std::to_string(p.inRate) + " -> " + std::to_string(p.outRate));
}
BENCHMARK(convertFrame)->ArgsProduct({{0, 1, 2}, {1, 2}});

// 2:1 decimation in direct form: output m is the taps h dotted with the inputs up to 2m,
// newest first; with h symmetric the newest-first order is h itself, and taps i and
// Q - 1 - i share one product.
class directDecimator {
public:
    explicit directDecimator(const resampler& converter) {
        const resamplerBranch& branch = converter.bank->branch[0];
        taps.assign(branch.coefficients.get(), branch.coefficients.get() + branch.length);
        line.assign(taps.size() - 1, 0.0f);
    }

    // count inputs (even) of one channel at stride; count / 2 outputs at stride.
    void run(const float* input, int32_t count, int32_t stride, float* output, int32_t outStride) {
        const auto q = static_cast<int32_t>(taps.size());
        const size_t kept = taps.size() - 1;
        line.resize(kept + static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) line[kept + static_cast<size_t>(i)] = input[i * stride];
        const float* h = taps.data();
        for (int32_t m = 0; m < count / 2; ++m) {
            const float* w = line.data() + 2 * m;
            float acc[8] = {};
            int32_t i = 0;
            for (; i + 8 <= q / 2; i += 8) {
                for (int32_t l = 0; l < 8; ++l) acc[l] += h[i + l] * (w[i + l] + w[q - 1 - i - l]);
            }
            float sum = 0.0f;
            for (; i < q / 2; ++i) sum += h[i] * (w[i] + w[q - 1 - i]);
            if (q % 2 == 1) sum += h[q / 2] * w[q / 2];
            for (const float a : acc) sum += a;
            output[m * outStride] = sum;
        }
        std::copy(line.end() - static_cast<std::ptrdiff_t>(kept), line.end(), line.begin());
    }

private:
    std::vector<float> taps;
    std::vector<float> line;  // the last Q - 1 inputs, then the block
};

// The 2:1 converter's filter in direct form; the agreement is that of the first frames'
// outputs with the converter's.
void directDecimatorFrame(benchmark::State& state) {
    const pair& p = pairs[0];
    const auto channels = static_cast<int32_t>(state.range(0));
    const std::unique_ptr<resampler> converter = frameConverter(p, channels);
    if (!converter) {
        state.SkipWithError("design refused");
        return;
    }
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    const auto inBlock = static_cast<size_t>(converter->inBlock);
    const int32_t perChannel = converter->inBlockPerChannel;
    std::vector<float> in(inBlock);
    std::vector<float> viaConverter(static_cast<size_t>(converter->outBlock));
    std::vector<float> direct(static_cast<size_t>(converter->outBlock));
    std::vector<directDecimator> decimators(static_cast<size_t>(channels), directDecimator(*converter));
    double signal = 0.0;
    double difference = 0.0;
    for (int32_t frame = 0; frame < 8; ++frame) {
        for (float& v : in) v = dist(gen);
        std::vector<float> scratch = in;
        uint32_t consumed = static_cast<uint32_t>(inBlock);
        uint32_t produced = 0;
        resamplerRun(converter.get(), scratch.data(), viaConverter.data(), &consumed, &produced);
        for (int32_t c = 0; c < channels; ++c)
            decimators[static_cast<size_t>(c)].run(in.data() + c, perChannel, channels, direct.data() + c, channels);
        for (size_t i = 0; i < produced; ++i) {
            signal += double{viaConverter[i]} * viaConverter[i];
            difference += (double{direct[i]} - viaConverter[i]) * (double{direct[i]} - viaConverter[i]);
        }
    }
    for (auto _ : state) {
        for (int32_t c = 0; c < channels; ++c)
            decimators[static_cast<size_t>(c)].run(in.data() + c, perChannel, channels, direct.data() + c, channels);
        benchmark::DoNotOptimize(direct.data());
    }
    state.counters["taps"] = static_cast<double>(converter->bank->branch[0].length);
    state.counters["agreementDb"] = 10.0 * std::log10(signal / (difference + 1e-300));
    state.counters["realTimeFactor"] = benchmark::Counter(static_cast<double>(perChannel) / p.inRate,
                                                          benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel("44100 -> 22050 direct form");
}
BENCHMARK(directDecimatorFrame)->Arg(1)->Arg(2);

void createDownsampler(benchmark::State& state) {
    for (auto _ : state) {
        std::unique_ptr<resampler> converter;
        resamplerCreate(&converter, 2, RESAMPLER_FIXED_OUTPUT, 2048, 44100, 22050, 1.15f * 4823.0f, 0.1f, 0);
        benchmark::DoNotOptimize(converter.get());
    }
}
BENCHMARK(createDownsampler);

}  // namespace

BENCHMARK_MAIN();
