// The sample-rate converter: its design for each pair of rates and its refusals, the
// measured response (passband flatness, stopband and alias rejection, delay), the exact
// output counts of long runs, split runs against one run and a direct convolution, the
// copy and flush cases, and no heap use per call.
#include "encoder/resample/resamplerDesign.h"
#include "encoder/resample/resamplerFft.h"
#include "encoder/resample/sampleRateConverter.h"

#include "heapCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using converterPtr = std::unique_ptr<resampler>;

converterPtr makeConverter(int32_t channels, int32_t kind, int32_t block, int32_t inRate, int32_t outRate,
                           float cutoff, float factor = 0.1f) {
    converterPtr converter;
    const int32_t result = resamplerCreate(&converter, channels, kind, block, inRate, outRate, cutoff, factor, 0);
    EXPECT_EQ(result == 0, converter != nullptr);
    return converter;
}

// The encoder's 2:1 converter for its default crossover of 4823 Hz.
constexpr float productCutoff = 1.15f * 4823.0f;

TEST(SampleRateConverter, DesignsForEachPairOfRates) {
    struct row {
        int32_t channels, kind, block, inRate, outRate;
        float cutoff;
        int32_t mode, branches, q, blockLength, delay, inBlock, outBlock, fftInputPerBlock;
    };
    const row rows[] = {
        // 8000 Hz cut-off at 44100 Hz: dt = 800 / 44100, 315 taps.
        {1, RESAMPLER_FIXED_OUTPUT, 1024, 44100, 22050, 8000.0f, 1, 1, 315, 709, 157, 2048, 1024, 709},
        {2, RESAMPLER_FIXED_OUTPUT, 2048, 44100, 22050, productCutoff, 1, 1, 455, 569, 227, 4096, 2048, 569},
        {2, RESAMPLER_FIXED_INPUT, 2000, 44100, 22050, productCutoff, 1, 1, 455, 569, 227, 2000, 1000, 569},
        {1, RESAMPLER_FIXED_OUTPUT, 1024, 44100, 48000, 0.0f, 1, 160, 115, 0, 57, 941, 1024, 941},
        {1, RESAMPLER_FIXED_OUTPUT, 1024, 11025, 48000, 0.0f, 2, 512, 115, 0, 57, 236, 1024, 236},
        {2, RESAMPLER_FIXED_OUTPUT, 2048, 44100, 44100, 0.0f, 0, 0, 0, 0, 0, 2048, 2048, 0},
        {2, RESAMPLER_FIXED_OUTPUT, 2048, 44100, 44100, 22050.0f, 0, 0, 0, 0, 0, 2048, 2048, 0},
        {1, RESAMPLER_FIXED_OUTPUT, 1024, 44100, 44100, 5000.0f, 1, 1, 504, 520, 252, 1024, 1024, 520},
        {2, RESAMPLER_FIXED_INPUT, 1000, 48000, 44100, 0.0f, 1, 147, 125, 0, 62, 1000, 920, 500},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.inRate << " -> " << r.outRate << " cut-off " << r.cutoff);
        const converterPtr converter = makeConverter(r.channels, r.kind, r.block, r.inRate, r.outRate, r.cutoff);
        ASSERT_NE(nullptr, converter);
        EXPECT_EQ(r.mode, converter->mode);
        EXPECT_EQ(1, converter->filterKind);
        EXPECT_EQ(r.q, converter->tapsPerBranch);
        EXPECT_EQ(r.delay, converter->delay);
        EXPECT_EQ(r.inBlock, converter->inBlock);
        EXPECT_EQ(r.outBlock, converter->outBlock);
        EXPECT_EQ(r.inBlock / r.channels, converter->inBlockPerChannel);
        EXPECT_EQ(r.outBlock / r.channels, converter->outBlockPerChannel);
        EXPECT_EQ(r.fftInputPerBlock, converter->fftInputPerBlock);
        if (r.mode == 0) {
            EXPECT_EQ(nullptr, converter->bank);
            continue;
        }
        EXPECT_EQ(r.branches, converter->bank->branches);
        EXPECT_EQ(r.blockLength, converter->bank->blockLength);
        EXPECT_EQ(r.blockLength != 0, converter->bank->kernel != nullptr);
    }
}

TEST(SampleRateConverter, RefusesImpossibleDesigns) {
    struct row {
        const char* what;
        int32_t channels, block, inRate, outRate;
        float cutoff, factor;
    };
    const row rows[] = {
        {"input rate 0", 1, 1024, 0, 22050, 0.0f, 0.1f},
        {"negative output rate", 1, 1024, 44100, -22050, 0.0f, 0.1f},
        {"block not a multiple of the channels", 2, 1025, 44100, 22050, 0.0f, 0.1f},
        {"no channels", 0, 1024, 44100, 22050, 0.0f, 0.1f},
        {"up factor above 512 x down", 1, 1024, 1000, 513000, 0.0f, 0.1f},
        {"no transition width", 1, 1024, 44100, 22050, 0.0f, 0.0f},
        {"negative cut-off", 1, 1024, 44100, 22050, -100.0f, 0.1f},
        {"branches of 2 taps or fewer", 1, 1024, 44100, 48000, 1e6f, 1.0f},
        {"filter too long", 1, 1024, 44100, 22050, 1.0f, 1e-6f},
    };
    for (const row& r : rows) {
        // A converter left from before must not survive a refused design.
        converterPtr converter = makeConverter(1, RESAMPLER_FIXED_OUTPUT, 1024, 44100, 22050, 0.0f);
        EXPECT_NE(0, resamplerCreate(&converter, r.channels, RESAMPLER_FIXED_OUTPUT, r.block, r.inRate,
                                     r.outRate, r.cutoff, r.factor, 0))
            << r.what;
        EXPECT_EQ(nullptr, converter) << r.what;
    }
}

TEST(SampleRateConverter, KaiserWindowAndHelpers) {
    EXPECT_EQ(8.95926f, kaiserBeta(90.0));
    EXPECT_EQ(0.0f, kaiserBeta(20.0));
    EXPECT_EQ(0.0f, kaiserBeta(150.0));
    // Tabulated values of I0.
    EXPECT_DOUBLE_EQ(1.0, besselI0(0.0));
    EXPECT_NEAR(1.2660658777520084, besselI0(1.0), 1e-15);
    EXPECT_NEAR(27.239871823604442, besselI0(5.0), 1e-12);
    EXPECT_EQ(315, kaiserTapCount(90.0, 800.0 / 44100.0));
    EXPECT_EQ(22050, resamplerGcd(22050, 44100));
    EXPECT_EQ(3, resamplerGcd(147, 48));
    EXPECT_NEAR((90.0 - 7.95) / (314 * 14.36 * 0.166), resamplerDesignTransition(90.0, 315), 1e-15);
}

TEST(SampleRateConverter, RealFftMatchesTheDefinition) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::vector<float> x(resamplerFftSize);
    for (float& v : x) v = sample(random);
    std::vector<float> packed = x;
    realFftForward(packed.data(), resamplerFftSize);
    double worst = 0.0;
    for (int32_t k = 0; k <= 512; ++k) {
        std::complex<double> bin = 0.0;
        for (int32_t n = 0; n < resamplerFftSize; ++n) bin += double{x[n]} * std::polar(1.0, -2.0 * M_PI * k * n / 1024);
        const std::complex<double> got = k == 0     ? std::complex<double>(packed[0], 0.0)
                                         : k == 512 ? std::complex<double>(packed[1], 0.0)
                                                    : std::complex<double>(packed[2 * k], packed[2 * k + 1]);
        worst = std::max(worst, std::abs(got - bin));
    }
    EXPECT_LT(worst, 1e-4);
    realFftInverse(packed.data(), resamplerFftSize);
    for (int32_t n = 0; n < resamplerFftSize; ++n) ASSERT_NEAR(1024.0f * x[n], packed[n], 2e-3f) << n;
}

// The whole output of a mono converter fed `input` in calls of the given sizes (cycled);
// the caller keeps what a call leaves unconsumed, as the encoder does.
std::vector<float> convertInPieces(resampler* converter, const std::vector<float>& input,
                                   const std::vector<int32_t>& pieces) {
    std::vector<float> output;
    std::vector<float> in(static_cast<size_t>(converter->inBlock));
    std::vector<float> out(static_cast<size_t>(converter->outBlock));
    size_t next = 0;
    size_t fill = 0;
    for (size_t call = 0; next < input.size() || fill > 0; ++call) {
        const size_t want = std::min<size_t>(static_cast<size_t>(pieces[call % pieces.size()]), in.size());
        while (fill < want && next < input.size()) in[fill++] = input[next++];
        uint32_t consumed = static_cast<uint32_t>(fill);
        uint32_t produced = 0;
        resamplerRun(converter, in.data(), out.data(), &consumed, &produced);
        if (consumed == 0 && produced == 0) break;
        output.insert(output.end(), out.begin(), out.begin() + produced);
        std::memmove(in.data(), in.data() + consumed, (fill - consumed) * sizeof(float));
        fill -= consumed;
    }
    return output;
}

std::vector<float> sine(double frequency, double rate, size_t length, double amplitude = 1.0) {
    std::vector<float> x(length);
    for (size_t n = 0; n < length; ++n) x[n] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * n / rate));
    return x;
}

// Where a frequency of the signal at `rate` lands at `outRate`.
double alias(double frequency, double outRate) {
    const double folded = std::fmod(frequency, outRate);
    return folded > outRate / 2 ? outRate - folded : folded;
}

struct toneMeasure {
    double gainDb;
    double phase;  // of sin(w t - phase), radians
};

// Feeds a unit sine of `tone` Hz and measures the output's component at `measured` Hz over
// outRate / 5 samples (a whole number of cycles) after the filter has filled.
toneMeasure measureTone(int32_t inRate, int32_t outRate, float cutoff, double tone, double measured) {
    const converterPtr converter = makeConverter(1, RESAMPLER_FIXED_OUTPUT, 1024, inRate, outRate, cutoff);
    const size_t window = static_cast<size_t>(outRate / 5);
    const size_t skip = static_cast<size_t>(converter->tapsPerBranch) * 2 + 64;
    const double ratio = static_cast<double>(inRate) / outRate;
    const size_t inputLength = static_cast<size_t>((skip + window) * ratio) + 4096;
    const std::vector<float> y = convertInPieces(converter.get(), sine(tone, inRate, inputLength), {converter->inBlock});
    std::complex<double> sum = 0.0;
    for (size_t m = skip; m < skip + window; ++m) sum += double{y[m]} * std::polar(1.0, -2.0 * M_PI * measured * m / outRate);
    // sin(w t - phi) projects onto 0.5 j^-1 e^(-j phi).
    const double amplitude = 2.0 * std::abs(sum) / window;
    return {20.0 * std::log10(amplitude), -std::arg(sum * std::complex<double>(0.0, 1.0))};
}

TEST(SampleRateConverter, MeasuredResponseMeetsTheDesign) {
    struct row {
        int32_t inRate, outRate;
        float cutoff;
        double passRippleDb, stopDb;
        bool linearPhaseDelay;  // one branch of odd length: the delay is exactly Q / 2 input samples
    };
    const row rows[] = {
        {44100, 22050, 8000.0f, 0.01, 85.0, true},
        {44100, 22050, productCutoff, 0.01, 85.0, true},
        {44100, 44100, 5000.0f, 0.01, 85.0, false},  // 504 taps: half a sample less
        {48000, 44100, 0.0f, 0.01, 85.0, false},
        {32000, 48000, 0.0f, 0.01, 85.0, false},
        {11025, 48000, 0.0f, 0.01, 85.0, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.inRate << " -> " << r.outRate << " cut-off " << r.cutoff);
        const converterPtr converter = makeConverter(1, RESAMPLER_FIXED_OUTPUT, 1024, r.inRate, r.outRate, r.cutoff);
        const double cutoff = r.cutoff != 0.0f ? r.cutoff : std::min(r.inRate, r.outRate) / 2;
        const double transition = 0.1 * cutoff;
        const bool up = r.outRate > r.inRate;
        constexpr int32_t points = 16;
        double worstPass = 0.0;
        double worstStop = -1000.0;
        for (int32_t i = 0; i < points; ++i) {
            const double pass = 5.0 * std::floor((50.0 + (cutoff - transition - 50.0) * i / (points - 1)) / 5.0);
            const toneMeasure response = measureTone(r.inRate, r.outRate, r.cutoff, pass, pass);
            worstPass = std::max(worstPass, std::abs(response.gainDb));
            if (r.linearPhaseDelay) {
                // The phase of a delay of Q / 2 input samples, to within a hundredth of a sample.
                const double perSample = 2.0 * M_PI * pass / r.inRate;
                const double error = std::remainder(response.phase - perSample * converter->delay, 2.0 * M_PI);
                EXPECT_NEAR(0.0, error / perSample, 0.01) << pass << " Hz";
            }
            // Up-sampling: the image of a tone at inRate - f; else the tone itself, folded.
            const double stopTop = (up ? r.outRate : r.inRate) / 2.0 - 5.0;
            const double stop = 5.0 * std::ceil((cutoff + (stopTop - cutoff) * i / (points - 1)) / 5.0);
            const double measured = alias(stop, r.outRate);
            if (measured < 5.0 || measured > r.outRate / 2.0 - 5.0) continue;
            const double tone = up ? r.inRate - stop : stop;
            worstStop = std::max(worstStop, measureTone(r.inRate, r.outRate, r.cutoff, tone, measured).gainDb);
        }
        EXPECT_LE(worstPass, r.passRippleDb);
        EXPECT_LE(worstStop, -r.stopDb);
        std::printf("%d -> %d, cut-off %.1f Hz: passband within %.5f dB, stopband %.1f dB\n", r.inRate, r.outRate,
                    cutoff, worstPass, -worstStop);
    }
}

// Runs of a few hundred calls as the encoder drives them: the buffer topped up to a full
// block before each call and the unconsumed rest kept. A fixed output block comes out
// whole every call, a fixed input block is consumed whole, and over the run each channel
// has exactly one output for every instant m D / U before the last input consumed.
TEST(SampleRateConverter, ExactCountsOverLongRuns) {
    struct row {
        int32_t channels, kind, block, inRate, outRate;
        float cutoff;
    };
    const row rows[] = {
        {2, RESAMPLER_FIXED_OUTPUT, 2048, 44100, 22050, productCutoff},
        {1, RESAMPLER_FIXED_INPUT, 999, 44100, 22050, productCutoff},
        {1, RESAMPLER_FIXED_OUTPUT, 1024, 44100, 48000, 0.0f},
        {2, RESAMPLER_FIXED_INPUT, 1000, 48000, 44100, 0.0f},
        {1, RESAMPLER_FIXED_INPUT, 999, 32000, 48000, 0.0f},
        {1, RESAMPLER_FIXED_OUTPUT, 1024, 11025, 48000, 0.0f},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.inRate << " -> " << r.outRate << " kind " << r.kind);
        const converterPtr converter = makeConverter(r.channels, r.kind, r.block, r.inRate, r.outRate, r.cutoff);
        ASSERT_NE(nullptr, converter);
        const int32_t g = resamplerGcd(r.inRate, r.outRate);
        const int64_t up = r.outRate / g;
        const int64_t down = r.inRate / g;
        std::vector<float> in(static_cast<size_t>(converter->inBlock));
        std::vector<float> out(static_cast<size_t>(converter->outBlock));
        size_t fill = 0;
        int64_t consumedTotal = 0;
        int64_t producedTotal = 0;
        for (int32_t call = 0; call < 300; ++call) {
            for (; fill < in.size(); ++fill) in[fill] = std::sin(0.001f * static_cast<float>(consumedTotal + static_cast<int64_t>(fill)));
            uint32_t consumed = static_cast<uint32_t>(in.size());
            uint32_t produced = 0;
            resamplerRun(converter.get(), in.data(), out.data(), &consumed, &produced);
            if (r.kind == RESAMPLER_FIXED_OUTPUT) {
                ASSERT_EQ(static_cast<uint32_t>(converter->outBlock), produced) << call;
            } else {
                ASSERT_EQ(static_cast<uint32_t>(converter->inBlock), consumed) << call;
            }
            ASSERT_EQ(0u, consumed % static_cast<uint32_t>(r.channels));
            ASSERT_EQ(0u, produced % static_cast<uint32_t>(r.channels));
            std::memmove(in.data(), in.data() + consumed, (fill - consumed) * sizeof(float));
            fill -= consumed;
            consumedTotal += consumed;
            producedTotal += produced;
        }
        const int64_t inputsPerChannel = consumedTotal / r.channels;
        EXPECT_EQ((inputsPerChannel * up + down - 1) / down, producedTotal / r.channels);
    }
}

// A double-precision direct convolution with the converter's own prototype: output m is
// sum over k of h[k] x[m D - k].
std::vector<double> directDecimation(const resampler& converter, const std::vector<float>& x, int32_t down) {
    const resamplerBranch& branch = converter.bank->branch[0];
    std::vector<double> y;
    for (size_t n = 0; n < x.size(); n += static_cast<size_t>(down)) {
        double sum = 0.0;
        for (int32_t k = 0; k < branch.length && static_cast<size_t>(k) <= n; ++k) sum += double{branch.coefficients[k]} * x[n - static_cast<size_t>(k)];
        y.push_back(sum);
    }
    return y;
}

// The same signal in full blocks and in odd-sized pieces. The direct and interpolated
// routines give the same bits. The overlap-add path cuts its FFT blocks where a call ends,
// so its pieces agree to the rounding of the transform; both stay within that of a direct
// convolution.
TEST(SampleRateConverter, PiecesAgreeWithOneRun) {
    struct row {
        int32_t inRate, outRate;
        float cutoff;
        bool bitExact;
    };
    const row rows[] = {
        {44100, 22050, productCutoff, false},
        {44100, 44100, 5000.0f, false},
        {48000, 44100, 0.0f, true},
        {32000, 48000, 0.0f, true},
        {11025, 48000, 0.0f, true},
    };
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> x(20000);
    for (float& v : x) v = noise(random);
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.inRate << " -> " << r.outRate);
        const converterPtr whole = makeConverter(1, RESAMPLER_FIXED_OUTPUT, 1024, r.inRate, r.outRate, r.cutoff);
        const converterPtr pieces = makeConverter(1, RESAMPLER_FIXED_OUTPUT, 1024, r.inRate, r.outRate, r.cutoff);
        const std::vector<float> one = convertInPieces(whole.get(), x, {whole->inBlock});
        const std::vector<float> split = convertInPieces(pieces.get(), x, {1, 7, 333, 1001, 3, 2047, 59});
        ASSERT_EQ(one.size(), split.size());
        if (r.bitExact) {
            EXPECT_EQ(0, std::memcmp(one.data(), split.data(), one.size() * sizeof(float)));
            continue;
        }
        const int32_t down = r.inRate / r.outRate;
        const std::vector<double> reference = directDecimation(*whole, x, down);
        ASSERT_EQ(reference.size(), one.size());
        double worstSplit = 0.0;
        double worstReference = 0.0;
        for (size_t m = 0; m < one.size(); ++m) {
            worstSplit = std::max(worstSplit, std::abs(double{one[m]} - split[m]));
            worstReference = std::max({worstReference, std::abs(one[m] - reference[m]), std::abs(split[m] - reference[m])});
        }
        EXPECT_LT(worstSplit, 2e-6);
        EXPECT_LT(worstReference, 2e-6);
    }
}

TEST(SampleRateConverter, EqualRatesCopy) {
    const converterPtr converter = makeConverter(2, RESAMPLER_FIXED_OUTPUT, 2048, 32000, 32000, 0.0f);
    std::vector<float> in = sine(440.0, 32000.0, 2048);
    std::vector<float> out(2048, -1.0f);
    for (uint32_t available : {2048u, 1001u, 5000u}) {
        uint32_t consumed = available;
        uint32_t produced = 0;
        resamplerRun(converter.get(), in.data(), out.data(), &consumed, &produced);
        const uint32_t expected = std::min(available, 2048u) / 2 * 2;
        EXPECT_EQ(expected, consumed);
        EXPECT_EQ(expected, produced);
        EXPECT_EQ(0, std::memcmp(in.data(), out.data(), expected * sizeof(float)));
    }
}

// A flush offers min(input block, Q) zeros on every channel, so channels carrying the same
// signal stay the same after it (Q zeros shared out over two channels would not).
TEST(SampleRateConverter, FlushConvertsZerosOnEveryChannel) {
    struct row {
        int32_t channels, kind, block;
        uint32_t zerosPerChannel;
    };
    const row rows[] = {
        {1, RESAMPLER_FIXED_OUTPUT, 1024, 455},
        {2, RESAMPLER_FIXED_OUTPUT, 2048, 455},
        {1, RESAMPLER_FIXED_INPUT, 100, 100},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.channels << " channels, block " << r.block);
        const converterPtr converter = makeConverter(r.channels, r.kind, r.block, 44100, 22050, productCutoff);
        const size_t inBlock = static_cast<size_t>(converter->inBlock);
        std::vector<float> in(inBlock);
        std::vector<float> out(static_cast<size_t>(converter->outBlock));
        for (int32_t call = 0; call < 3; ++call) {
            for (size_t n = 0; n < inBlock; ++n) in[n] = std::sin(0.05f * static_cast<float>(n / static_cast<size_t>(r.channels)));
            uint32_t consumed = call == 1 ? 0 : static_cast<uint32_t>(inBlock);
            uint32_t produced = 0;
            resamplerRun(converter.get(), in.data(), out.data(), &consumed, &produced);
            if (call == 1) {
                EXPECT_EQ(r.zerosPerChannel * static_cast<uint32_t>(r.channels), consumed);
                for (uint32_t n = 0; n < consumed; ++n) ASSERT_EQ(0.0f, in[n]);
            }
            EXPECT_LT(0u, produced);
            for (uint32_t m = 0; m + 1 < produced && r.channels == 2; m += 2) ASSERT_EQ(out[m], out[m + 1]) << call << " " << m;
        }
    }
}

TEST(SampleRateConverter, NoHeapAllocationPerCall) {
    const converterPtr converter = makeConverter(2, RESAMPLER_FIXED_OUTPUT, 2048, 44100, 22050, productCutoff);
    std::vector<float> in = sine(1000.0, 44100.0, 4096);
    std::vector<float> out(2048);
    const heapMark before = heapNow();
    for (int32_t call = 0; call < 20; ++call) {
        uint32_t consumed = 4096;
        uint32_t produced = 0;
        resamplerRun(converter.get(), in.data(), out.data(), &consumed, &produced);
    }
    const heapMark after = heapNow();
    EXPECT_EQ(before.allocations, after.allocations);
    EXPECT_EQ(before.held, after.held);
}

}  // namespace
