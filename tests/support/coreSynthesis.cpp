// Test-side reconstruction of long-window frames.
#include "coreSynthesis.h"

#include "isoMdct.h"

#include "codecTables/codecWindowData.h"
#include "encoder/quantPrimitives.h"

namespace {

// Turns quantised bands back into spectral lines and those lines into samples. coreSynthesisLines
// dequantises each channel by its own layout and then undoes mid/side; frame takes one channel's
// lines through the inverse transform, the window and overlap-add. The second half of each frame
// waits in overlap for the next, so every channel needs its own coreSynthesis and its frames in
// order.
enum : int { SEQUENCE_LONG_START = 1, SEQUENCE_EIGHT_SHORT = 2, SEQUENCE_LONG_STOP = 3 };

// One half of a long window, i samples from its outer end: the long slope, or on the side
// that meets short windows 448 zeros, the short sine slope and ones.
double halfWindow(bool meetsShort, size_t i) {
    if (!meetsShort) return longWindowShape1[i];
    if (i < 448) return 0.0;
    // The 128 slope values sit between 448 zeros and 448 ones, 1024 in all; i = 500 reads entry
    // 52.
    if (i < 576) return shortSineWindow[i - 448];
    return 1.0;
}

}  // namespace

std::vector<std::vector<float>> coreSynthesisLines(const psyChannelResult* layouts, const quantOutChannel* coded,
                                                   const psyElementResult& element, int channels) {
    std::vector<std::vector<float>> lines(static_cast<size_t>(channels), std::vector<float>(1024));
    for (int c = 0; c < channels; ++c) {
        const psyChannelResult& l = layouts[c];
        quantDequantise(l.bandCount, l.maxSfb, l.bandsPerGroup, l.swbOffset, coded[c].quant, coded[c].globalGain,
                        coded[c].scalefactor, lines[static_cast<size_t>(c)].data());
    }
    if (channels == 2 && element.msMaskPresent != 0) {
        const psyChannelResult& l = layouts[0];
        for (int g = 0; g < l.bandCount; g += l.bandsPerGroup) {
            // Bands from maxSfb to the end of a group are skipped: with 30 bands, 15 per group and
            // maxSfb 10, this visits 0 to 9 and 15 to 24.
            for (int b = g; b < g + l.maxSfb; ++b) {
                if (element.msUsed[b] == 0) continue;
                for (int i = l.swbOffset[b]; i < l.swbOffset[b + 1]; ++i) {
                    // Both values are read before either is overwritten: m = 3 and s = 1 become 4
                    // and 2.
                    const float m = lines[0][static_cast<size_t>(i)];
                    const float s = lines[1][static_cast<size_t>(i)];
                    lines[0][static_cast<size_t>(i)] = m + s;
                    lines[1][static_cast<size_t>(i)] = m - s;
                }
            }
        }
    }
    return lines;
}

bool coreSynthesis::frame(int windowSequence, const std::vector<float>& lines, std::vector<float>* out) {
    std::vector<double> y(2048, 0.0);
    if (windowSequence != SEQUENCE_EIGHT_SHORT) y = isoInverseMdct(std::vector<double>(lines.begin(), lines.end()));
    for (size_t n = 0; n < 1024; ++n) {
        out->push_back(static_cast<float>(overlap[n] + halfWindow(windowSequence == SEQUENCE_LONG_STOP, n) * y[n]));
        // This overwrites overlap[n], so the line above must use the previous frame's value first.
        // The falling half mirrors the index: n = 1023 is the outer end, i = 0.
        overlap[n] = halfWindow(windowSequence == SEQUENCE_LONG_START, 1023 - n) * y[1024 + n];
    }
    return windowSequence != SEQUENCE_EIGHT_SHORT;
}
