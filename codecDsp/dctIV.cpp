// The DCT-IV: the values paired into m/2 complex ones and turned by pi (i + 1/4) / m, an
// m/2-point FFT, and a turn by pi k / m that sorts the pairs back into place.
#include "codecDsp/dctIV.h"

#include "codecDsp/complexFft.h"

#include <cmath>
#include <utility>

namespace {

constexpr int32_t largestLength = int32_t{1} << dctIVLog2LengthLargest;

// sin(pi (n + 1/2) / 2m) for n < m, every length's table after the shorter ones: the
// pre-rotation reads its cosines from the same table backwards.
struct preRotationTables {
    float sine[2 * largestLength];
    const float* of[dctIVLog2LengthLargest + 1];
    preRotationTables() {
        const double pi = 3.14159265358979323846;
        float* at = sine;
        for (int32_t log2Length = 0; log2Length <= dctIVLog2LengthLargest; ++log2Length) {
            const int32_t m = int32_t{1} << log2Length;
            of[log2Length] = at;
            for (int32_t n = 0; n < m; ++n) *at++ = static_cast<float>(std::sin(pi * (n + 0.5) / (2.0 * m)));
        }
    }
};

const preRotationTables& preRotation() {
    static const preRotationTables built;
    return built;
}

// cos and sin of 2 pi idx / (4 quarter) for idx in 0 .. 2 quarter, from the FFT's table.
std::pair<float, float> turn(const float* sine, int32_t idx) {
    if (idx <= fftTurnQuarter) return {sine[fftTurnQuarter - idx], sine[idx]};
    return {-sine[idx - fftTurnQuarter], sine[2 * fftTurnQuarter - idx]};
}

// With w = U[k] e^(-i pi k / m): y[2k] = Re w and y[m - 1 - 2k] = -Im w; the pairs k and
// m/2 - 1 - k share their four slots.
void postRotate(float* data, int32_t m) {
    const float* sine = fftTurnSine();
    const int32_t step = largestLength / m;
    for (int32_t i = 0; i < m / 4; ++i) {
        const auto [c, s] = turn(sine, step * i);
        const auto [c1, s1] = turn(sine, step * (i + 1));
        const float a = data[2 * i];
        const float b = data[2 * i + 1];
        const float c0 = data[m - 2 - 2 * i];
        const float d0 = data[m - 1 - 2 * i];
        data[2 * i] = c * a + s * b;
        data[m - 1 - 2 * i] = s * a - c * b;
        data[m - 2 - 2 * i] = c0 * s1 + d0 * c1;
        data[2 * i + 1] = c0 * c1 - d0 * s1;
    }
}

}  // namespace

void dctIV(float* data, int32_t log2Length) {
    const int32_t m = int32_t{1} << log2Length;
    const float* sine = preRotation().of[log2Length];
    // (x[2i] + i x[m-1-2i]) e^(-i pi (i + 1/4) / m); the partner m/2-1-i shares the four slots.
    for (int32_t i = 0; i < m / 4; ++i) {
        const float sinA = sine[2 * i];
        const float cosA = sine[m - 1 - 2 * i];
        const float sinB = sine[2 * i + 1];
        const float cosB = sine[m - 2 - 2 * i];
        const float u0 = data[2 * i];
        const float u1 = data[2 * i + 1];
        const float uBack0 = data[m - 2 - 2 * i];
        const float uBack1 = data[m - 1 - 2 * i];
        data[2 * i] = u0 * cosA + uBack1 * sinA;
        data[2 * i + 1] = uBack1 * cosA - u0 * sinA;
        data[m - 2 - 2 * i] = u1 * cosB + uBack0 * sinB;
        data[m - 1 - 2 * i] = u1 * sinB - uBack0 * cosB;
    }
    fftPlanOf(log2Length - 1).forward(data);
    postRotate(data, m);
}
