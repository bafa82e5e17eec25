// The decoder's transform kernels against double-precision formulas: every FFT size
// against a direct DFT, the sizes the dispatch refuses, and the DCT-IV / DST-IV against
// their sums and their own inverse.
#include "decoder/filterbank/transformKernels.h"

#include "testSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

using cdouble = std::complex<double>;

// n values uniform in [-1, 1].
std::vector<float> randomValues(size_t n, unsigned seed) { return signalWhiteNoise(seed, 1.0, int32_t(n)); }

// Takes n complex values as interleaved real and imaginary floats and returns the unscaled forward
// sum in the same layout. Reducing j * k modulo n keeps the angle within one turn, which preserves
// precision: for n = 8, j = 3, k = 5 the product 15 becomes 7, the same point on the circle.
std::vector<double> directDft(const std::vector<float>& x) {
    const size_t n = x.size() / 2;
    std::vector<double> out(x.size());
    for (size_t k = 0; k < n; ++k) {
        cdouble sum = 0.0;
        for (size_t j = 0; j < n; ++j)
            sum += cdouble(x[2 * j], x[2 * j + 1]) *
                   std::polar(1.0, -2.0 * M_PI * static_cast<double>(j * k % n) / static_cast<double>(n));
        out[2 * k] = sum.real();
        out[2 * k + 1] = sum.imag();
    }
    return out;
}

// The tolerance is relative to the largest expected magnitude, not to each value, so bins near
// zero are not held to an impossible accuracy. The tiny starting scale keeps it above zero when
// everything expected is zero. A size mismatch returns before the loop can index past the shorter
// vector.
void expectNearRelative(const std::vector<double>& expected, const std::vector<float>& actual, double tolerance,
                        const char* what, int32_t size) {
    double scale = 1e-30;
    for (double e : expected) scale = std::max(scale, std::fabs(e));
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(expected[i], actual[i], tolerance * scale) << what << " size " << size << " at " << i;
}

struct FftCase {
    int32_t size;
    void (*kernel)(float*);  // the fixed-size kernel; complexFft reaches it too unless noted
    // When false, complexFft must refuse the size and leave the data as it was, although the
    // kernel itself exists.
    bool dispatched;
};

const FftCase fftCases[] = {
    {4, fft4, true},    {8, fft8, true},     {16, fft16, true},   {32, fft32, true},
    {15, fft15, false}, {60, fft60, false},  {240, fft240, true}, {480, fft480, true},
};

TEST(TransformKernels, EveryFftSizeMatchesADirectDft) {
    for (const FftCase& c : fftCases) {
        // The size doubles as the seed, so each size gets its own repeatable input.
        const std::vector<float> input = randomValues(2 * static_cast<size_t>(c.size), static_cast<unsigned>(c.size));
        const std::vector<double> expected = directDft(input);
        std::vector<float> fixed = input;
        c.kernel(fixed.data());
        expectNearRelative(expected, fixed, 1e-5, "kernel", c.size);
        // Compared exactly, without a tolerance: the dispatch must give bit for bit what the
        // kernel gives, or the untouched input for a refused size.
        std::vector<float> dispatched = input;
        complexFft(dispatched.data(), c.size);
        if (c.dispatched)
            EXPECT_EQ(fixed, dispatched) << c.size;
        else
            EXPECT_EQ(input, dispatched) << c.size;
    }
}

TEST(TransformKernels, ImpulseAndConstantAtEverySize) {
    for (const FftCase& c : fftCases) {
        const size_t n = static_cast<size_t>(c.size);
        std::vector<float> impulse(2 * n, 0.0f);
        impulse[0] = 1.0f;
        c.kernel(impulse.data());
        // Used twice: first as the expected spectrum of the impulse, 1 + 0i in every bin, then as
        // the constant input of the second transform.
        std::vector<float> ones(2 * n, 0.0f);
        for (size_t i = 0; i < n; ++i) ones[2 * i] = 1.0f;
        for (size_t i = 0; i < 2 * n; ++i) EXPECT_NEAR(ones[i], impulse[i], 1e-6) << c.size << " at " << i;
        // A constant gathers in bin 0 with the value n, as the transform is unscaled; size 60
        // gives 60 there and 0 elsewhere, within 0.0006.
        c.kernel(ones.data());
        for (size_t i = 0; i < 2 * n; ++i)
            EXPECT_NEAR(i == 0 ? static_cast<double>(n) : 0.0, ones[i], 1e-5 * static_cast<double>(n))
                << c.size << " at " << i;
    }
}

TEST(TransformKernels, OtherSizesLeaveTheDataUntouched) {
    // Sizes 15 and 60 have kernels but are refused all the same. The buffer holds 512 complex
    // values, more than the largest size here, so a size wrongly accepted would show as changed
    // data.
    for (int32_t size : {0, 1, 2, 15, 60, 64, 128, 256, -4}) {
        const std::vector<float> input = randomValues(1024, 3);
        std::vector<float> data = input;
        complexFft(data.data(), size);
        EXPECT_EQ(input, data) << size;
    }
}

// The tables an owner builds, in double precision.
struct OwnedTables {
    std::vector<float> preCos, preSin, postSin;
    // Points into the three vectors above, so it is valid only while this object lives, and a copy
    // would still point at the source's vectors.
    TrigTables tables;
    explicit OwnedTables(int32_t L) {
        for (int32_t i = 0; i < L / 2; ++i) {
            preCos.push_back(static_cast<float>(std::cos(M_PI * (i + 0.25) / L)));
            preSin.push_back(static_cast<float>(std::sin(M_PI * (i + 0.25) / L)));
        }
        // One entry more than the other tables, to include both ends of the quarter wave: for L =
        // 8 it has five, from sin 0 = 0 to sin(pi/2) = 1.
        for (int32_t i = 0; i <= L / 2; ++i) postSin.push_back(static_cast<float>(std::sin(M_PI * i / L)));
        // Taken last, because a push_back may move a vector's storage.
        tables = {L, preCos.data(), preSin.data(), postSin.data()};
    }
};

// The plain DCT-IV or DST-IV sum without any scaling, which is why applying the transform twice
// multiplies by L / 2.
std::vector<double> directTrig(const std::vector<float>& x, bool sine) {
    const size_t L = x.size();
    std::vector<double> y(L);
    for (size_t k = 0; k < L; ++k) {
        double sum = 0.0;
        for (size_t n = 0; n < L; ++n) {
            const double angle = M_PI / static_cast<double>(L) * (static_cast<double>(n) + 0.5) *
                                 (static_cast<double>(k) + 0.5);
            sum += x[n] * (sine ? std::sin(angle) : std::cos(angle));
        }
        y[k] = sum;
    }
    return y;
}

TEST(TransformKernels, DctAndDstMatchTheirSumsAndInvertThemselves) {
    for (int32_t L : {8, 16, 32, 64}) {
        const OwnedTables owned(L);
        for (bool sine : {false, true}) {
            void (*transform)(float*, const TrigTables&) = sine ? dstIV : dctIV;
            // The bool adds 0 or 1 to the seed, so the sine and cosine runs of one length get
            // different input.
            const std::vector<float> input = randomValues(static_cast<size_t>(L), static_cast<unsigned>(L + sine));
            std::vector<float> data = input;
            transform(data.data(), owned.tables);
            expectNearRelative(directTrig(input, sine), data, 1e-5, sine ? "dstIV" : "dctIV", L);
            // Works in place on the first result, so the comparison with the direct sum has to
            // come before it.
            transform(data.data(), owned.tables);
            std::vector<double> scaled(input.size());
            // Twice through returns the input times L / 2, a factor of 4 for L = 8.
            for (size_t i = 0; i < input.size(); ++i) scaled[i] = input[i] * L / 2.0;
            expectNearRelative(scaled, data, 1e-5, sine ? "dstIV twice" : "dctIV twice", L);
        }
    }
}

}  // namespace
