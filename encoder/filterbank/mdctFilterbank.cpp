// The encoder's forward MDCT: fold, pre-rotate, FFT of a quarter of the window length,
// post-rotate. The output array serves as the FFT's scratch area.
#include "encoder/filterbank/mdctFilterbank.h"

#include "codecDsp/complexFft.h"
#include "codecTables/codecWindowData.h"

#include <cmath>
#include <utility>

namespace {

constexpr int32_t longLength = 2048;
constexpr int32_t shortLength = 256;
constexpr int32_t shortWindowOverlapStart = 448;  // ones / zeros before the short slope

struct transformTables {
    float longSine[1024];  // sin(pi (n + 1/2) / 2048): pre-rotation of the long transform
    transformTables() {
        const double pi = 3.14159265358979323846;
        for (int32_t n = 0; n < 1024; ++n) {
            longSine[n] = static_cast<float>(std::sin(pi * (n + 0.5) / 2048.0));
        }
    }
};

const transformTables& tables() {
    static const transformTables instance;
    return instance;
}

// cos and sin of 2 pi idx / (4 quarter) for idx in 0 .. 2 quarter.
std::pair<float, float> turn(const float* twiddles, int32_t quarter, int32_t idx) {
    if (idx <= quarter) {
        return {twiddles[quarter - idx], twiddles[idx]};
    }
    return {-twiddles[idx - quarter], twiddles[2 * quarter - idx]};
}

// Window value n of a window of the given sequence (long: 0..2047, short: 0..255).
float windowAt(int32_t windowSequence, int32_t n) {
    if (windowSequence == EIGHT_SHORT) {
        return n < 128 ? shortSineWindow[n] : shortSineWindow[255 - n];
    }
    const bool rising = n < 1024;
    const int32_t half = rising ? n : 2047 - n;  // distance from the window's outer end
    const bool shortSide = rising ? windowSequence == LONG_STOP : windowSequence == LONG_START;
    if (!shortSide) {
        return longWindowShape1[half];
    }
    if (half < shortWindowOverlapStart) {
        return 0.0f;
    }
    if (half < shortWindowOverlapStart + 128) {
        return shortSineWindow[half - shortWindowOverlapStart];
    }
    return 1.0f;
}

}  // namespace

void mdctPostTwiddle(float* data, int32_t size, const float* twiddles, int32_t step, int32_t quarter) {
    for (int32_t i = 0; i < size / 4; ++i) {
        const auto [c, s] = turn(twiddles, quarter, step * i);
        const auto [c1, s1] = turn(twiddles, quarter, step * (i + 1));
        const float a = data[2 * i];
        const float b = data[2 * i + 1];
        const float c0 = data[size - 2 - 2 * i];
        const float d0 = data[size - 1 - 2 * i];
        data[2 * i] = c * a + s * b;
        data[size - 1 - 2 * i] = s * a - c * b;
        data[size - 2 - 2 * i] = c0 * s1 + d0 * c1;
        data[2 * i + 1] = c0 * c1 - d0 * s1;
    }
}

int32_t mdctTransform(const float* input, float* spectrum, int32_t windowSequence) {
    if (windowSequence < ONLY_LONG || windowSequence > LONG_STOP) {
        return 0;
    }
    const bool isShort = windowSequence == EIGHT_SHORT;
    const int32_t n = isShort ? shortLength : longLength;
    const int32_t m = n / 2;  // coefficients
    const float* preSine = isShort ? shortSineWindow : tables().longSine;
    auto z = [&](int32_t i) { return windowAt(windowSequence, i) * input[i]; };

    // Fold the windowed input into m values whose DCT-IV is the MDCT.
    for (int32_t i = 0; i < m / 2; ++i) {
        spectrum[m / 2 + i] = z(i) - z(m - 1 - i);
        spectrum[m / 2 - 1 - i] = -(z(m + i) + z(n - 1 - i));
    }
    // Pair u[2i] with u[m-1-2i] into complex values and rotate by pi (i + 1/4) / m; the
    // partner i' = m/2-1-i shares the four slots.
    for (int32_t i = 0; i < m / 4; ++i) {
        const float sinA = preSine[2 * i];
        const float cosA = preSine[m - 1 - 2 * i];
        const float sinB = preSine[2 * i + 1];
        const float cosB = preSine[m - 2 - 2 * i];
        const float u0 = spectrum[2 * i];
        const float u1 = spectrum[2 * i + 1];
        const float uBack0 = spectrum[m - 2 - 2 * i];
        const float uBack1 = spectrum[m - 1 - 2 * i];
        spectrum[2 * i] = u0 * cosA + uBack1 * sinA;
        spectrum[2 * i + 1] = uBack1 * cosA - u0 * sinA;
        spectrum[m - 2 - 2 * i] = u1 * cosB + uBack0 * sinB;
        spectrum[m - 1 - 2 * i] = u1 * sinB - uBack0 * cosB;
    }
    fftPlanOf(isShort ? 6 : 9).forward(spectrum);
    mdctPostTwiddle(spectrum, m, fftTurnSine(), isShort ? 8 : 1, fftTurnQuarter);
    return 0;
}
