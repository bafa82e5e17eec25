// The shared DCT-IV against its definition at every length, and applied twice: m/2 times
// the input, which a wrong turn or a pair out of place cannot give.
#include "codecDsp/dctIV.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

TEST(DctIV, EveryLengthMatchesTheDefinitionAndInvertsItself) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int32_t log2Length = 2; log2Length <= dctIVLog2LengthLargest; ++log2Length) {
        const int32_t m = int32_t{1} << log2Length;
        std::vector<float> data(static_cast<size_t>(m));
        for (float& v : data) v = value(random);
        const std::vector<float> input = data;
        dctIV(data.data(), log2Length);
        double peak = 0.0;
        std::vector<double> expected(static_cast<size_t>(m));
        for (int32_t k = 0; k < m; ++k) {
            double sum = 0.0;
            for (int32_t n = 0; n < m; ++n)
                sum += input[static_cast<size_t>(n)] * std::cos(M_PI / m * (n + 0.5) * (k + 0.5));
            expected[static_cast<size_t>(k)] = sum;
            peak = std::max(peak, std::fabs(sum));
        }
        for (int32_t k = 0; k < m; ++k)
            ASSERT_NEAR(expected[static_cast<size_t>(k)], data[static_cast<size_t>(k)], 2e-6 * peak) << m << " " << k;
        dctIV(data.data(), log2Length);
        for (int32_t n = 0; n < m; ++n)
            ASSERT_NEAR(0.5 * m * input[static_cast<size_t>(n)], data[static_cast<size_t>(n)], 1e-5 * m) << m << " " << n;
    }
}

}  // namespace
