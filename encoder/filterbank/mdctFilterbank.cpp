// The encoder's forward MDCT: the windowed input folded into the DCT-IV of half its
// length. The output array serves as the transform's scratch area.
#include "encoder/filterbank/mdctFilterbank.h"

#include "codecDsp/dctIV.h"
#include "codecTables/codecWindowData.h"

namespace {

constexpr int32_t longLength = 2048;
constexpr int32_t shortLength = 256;
constexpr int32_t shortWindowOverlapStart = 448;  // ones / zeros before the short slope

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

int32_t mdctTransform(const float* input, float* spectrum, int32_t windowSequence) {
    if (windowSequence < ONLY_LONG || windowSequence > LONG_STOP) {
        return 0;
    }
    const bool isShort = windowSequence == EIGHT_SHORT;
    const int32_t n = isShort ? shortLength : longLength;
    const int32_t m = n / 2;  // coefficients
    auto z = [&](int32_t i) { return windowAt(windowSequence, i) * input[i]; };

    // Fold the windowed input into m values whose DCT-IV is the MDCT.
    for (int32_t i = 0; i < m / 2; ++i) {
        spectrum[m / 2 + i] = z(i) - z(m - 1 - i);
        spectrum[m / 2 - 1 - i] = -(z(m + i) + z(n - 1 - i));
    }
    dctIV(spectrum, isShort ? 7 : 10);
    return 0;
}
