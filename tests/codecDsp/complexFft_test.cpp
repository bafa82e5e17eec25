// The shared complex FFT against the DFT's definition at every size it serves, and its
// plans built once: the same plan object on every request.
#include "codecDsp/complexFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

TEST(ComplexFft, EverySizeMatchesTheDefinition) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int32_t log2Size = 1; log2Size <= fftLog2SizeLargest; ++log2Size) {
        const int32_t size = int32_t{1} << log2Size;
        std::vector<float> data(static_cast<size_t>(2 * size));
        for (float& v : data) v = value(random);
        std::vector<std::complex<double>> expected(static_cast<size_t>(size));
        double power = 0.0;
        for (int32_t k = 0; k < size; ++k) {
            std::complex<double> sum = 0.0;
            for (int32_t n = 0; n < size; ++n) {
                const double angle = -2.0 * M_PI * static_cast<double>((int64_t{n} * k) % size) / size;
                sum += std::complex<double>(data[static_cast<size_t>(2 * n)], data[static_cast<size_t>(2 * n + 1)]) *
                       std::polar(1.0, angle);
            }
            expected[static_cast<size_t>(k)] = sum;
            power += std::norm(sum);
        }
        fftPlanOf(log2Size).forward(data.data());
        double error = 0.0;
        for (int32_t k = 0; k < size; ++k) {
            const std::complex<double> got(data[static_cast<size_t>(2 * k)], data[static_cast<size_t>(2 * k + 1)]);
            error += std::norm(got - expected[static_cast<size_t>(k)]);
        }
        // Single precision through log2 N stages: far below -100 dB of the output.
        EXPECT_LT(10.0 * std::log10(error / power), -110.0) << "size " << size;
        EXPECT_EQ(fftPlanOf(log2Size).size, size);
        EXPECT_EQ(&fftPlanOf(log2Size), &fftPlanOf(log2Size));
    }
}

}  // namespace
