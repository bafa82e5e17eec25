// Test-side reconstruction of coded frames.
#include "coreSynthesis.h"

#include "isoMdct.h"

#include "encoder/codecWindowData.h"
#include "encoder/quantPrimitives.h"

namespace {

enum : int { SEQUENCE_LONG_START = 1, SEQUENCE_EIGHT_SHORT = 2, SEQUENCE_LONG_STOP = 3 };

// One half of a long window, i samples from its outer end: the long slope, or on the side
// that meets short windows 448 zeros, the short sine slope and ones.
double halfWindow(bool meetsShort, size_t i) {
    if (!meetsShort) return longWindowShape1[i];
    if (i < 448) return 0.0;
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
            for (int b = g; b < g + l.maxSfb; ++b) {
                if (element.msUsed[b] == 0) continue;
                for (int i = l.swbOffset[b]; i < l.swbOffset[b + 1]; ++i) {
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

namespace {

// The eight short windows' lines, window after window, from the grouped and interleaved
// order: per group and band, the band's lines of each of the group's windows in turn.
std::vector<double> ungroupShortLines(const psyChannelResult& layout, const std::vector<float>& lines) {
    std::vector<int> groupLength;
    for (int w = 0; w < 8; ++w) {
        const bool joinsPrevious = w > 0 && ((layout.scaleFactorGrouping >> (7 - w)) & 1) != 0;
        if (joinsPrevious) ++groupLength.back();
        else groupLength.push_back(1);
    }
    std::vector<double> windows(1024, 0.0);
    const int bands = layout.bandsPerGroup;
    int firstWindow = 0;
    for (size_t g = 0; g < groupLength.size(); ++g) {
        const int length = groupLength[g];
        for (int b = 0; b < bands; ++b) {
            const int slot = static_cast<int>(g) * bands + b;
            const int width = (layout.swbOffset[slot + 1] - layout.swbOffset[slot]) / length;
            // Group 0's slots give each band's start within a window.
            const int start = layout.swbOffset[b] / groupLength[0];
            for (int k = 0; k < length; ++k) {
                for (int i = 0; i < width; ++i) {
                    windows[static_cast<size_t>(128 * (firstWindow + k) + start + i)] =
                        lines[static_cast<size_t>(layout.swbOffset[slot] + k * width + i)];
                }
            }
        }
        firstWindow += length;
    }
    return windows;
}

}  // namespace

void coreSynthesis::frame(const psyChannelResult& layout, const std::vector<float>& lines, std::vector<float>* out) {
    const int windowSequence = layout.windowSequence;
    std::vector<double> y(2048, 0.0);
    if (windowSequence != SEQUENCE_EIGHT_SHORT) {
        y = isoInverseMdct(std::vector<double>(lines.begin(), lines.end()));
    } else {
        // The short windows, each under its sine slopes, overlap inside the frame; y then
        // holds windowed samples, so the frame's own halves take the window 1.
        const std::vector<double> windows = ungroupShortLines(layout, lines);
        std::vector<double> shortY(2048, 0.0);
        for (size_t w = 0; w < 8; ++w) {
            const auto first = windows.begin() + long(128 * w);
            const std::vector<double> z = isoInverseMdct(std::vector<double>(first, first + 128));
            for (size_t n = 0; n < 128; ++n) {
                shortY[448 + 128 * w + n] += shortSineWindow[n] * z[n];
                shortY[448 + 128 * w + 128 + n] += shortSineWindow[127 - n] * z[128 + n];
            }
        }
        for (size_t n = 0; n < 1024; ++n) {
            out->push_back(static_cast<float>(overlap[n] + shortY[n]));
            overlap[n] = shortY[1024 + n];
        }
        return;
    }
    for (size_t n = 0; n < 1024; ++n) {
        out->push_back(static_cast<float>(overlap[n] + halfWindow(windowSequence == SEQUENCE_LONG_STOP, n) * y[n]));
        overlap[n] = halfWindow(windowSequence == SEQUENCE_LONG_START, 1023 - n) * y[1024 + n];
    }
}
