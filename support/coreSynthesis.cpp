// Test-side reconstruction of coded frames.
#include "coreSynthesis.h"

#include "isoMdct.h"
#include "isoTns.h"

#include "codecTables/codecWindowData.h"
#include "encoder/quantPrimitives.h"

#include <algorithm>

namespace {

enum : int { SEQUENCE_LONG_START = 1, SEQUENCE_EIGHT_SHORT = 2, SEQUENCE_LONG_STOP = 3 };

// The decoder's TNS band limits at the core's rates of 22050 and 24000 Hz.
constexpr int TNS_MAX_BANDS_LONG = 46;
constexpr int TNS_MAX_BANDS_SHORT = 14;

// One half of a long window, i samples from its outer end: the long slope, or on the side
// that meets short windows 448 zeros, the short sine slope and ones.
double halfWindow(bool meetsShort, size_t i) {
    if (!meetsShort) return longWindowShape1[i];
    if (i < 448) return 0.0;
    if (i < 576) return shortSineWindow[i - 448];
    return 1.0;
}

// The group lengths that scale_factor_grouping encodes: window w joins window w - 1
// where bit 7 - w is set.
std::vector<int> groupLengths(int grouping) {
    std::vector<int> lengths;
    for (int w = 0; w < 8; ++w) {
        if (w > 0 && ((grouping >> (7 - w)) & 1) != 0) ++lengths.back();
        else lengths.push_back(1);
    }
    return lengths;
}

// The eight short windows' lines, window after window, from the grouped and interleaved
// order (per group and band, the band's lines of each of the group's windows in turn);
// shortOffset receives the band starts within a window.
std::vector<double> ungroupShortLines(const psyChannelResult& layout, const std::vector<double>& lines,
                                      std::vector<int>* shortOffset) {
    const std::vector<int> lengths = groupLengths(layout.scaleFactorGrouping);
    const int bands = layout.bandsPerGroup;
    shortOffset->assign(size_t(bands) + 1, 128);
    for (int b = 0; b < bands; ++b) (*shortOffset)[size_t(b)] = layout.swbOffset[b] / lengths[0];
    std::vector<double> windows(1024, 0.0);
    int firstWindow = 0;
    for (size_t g = 0; g < lengths.size(); ++g) {
        for (int b = 0; b < bands; ++b) {
            const int slot = int(g) * bands + b;
            const int width = (*shortOffset)[size_t(b) + 1] - (*shortOffset)[size_t(b)];
            for (int k = 0; k < lengths[g]; ++k) {
                for (int i = 0; i < width; ++i) {
                    windows[size_t(128 * (firstWindow + k) + (*shortOffset)[size_t(b)] + i)] =
                        lines[size_t(layout.swbOffset[slot] + k * width + i)];
                }
            }
        }
        firstWindow += lengths[g];
    }
    return windows;
}

// The decoder's TNS over window w, whose lines start at base.
void undoTns(const psyChannelResult& layout, const std::vector<int>& offsets, int bands, int maxBands, int w,
             int base, std::vector<double>* lines) {
    const tnsResult& tns = layout.tnsResult;
    if (tns.nFilt[w] == 0 || tns.order[w] == 0) return;
    const int top = bands;
    const int bottom = std::max(top - tns.length[w], 0);
    const int start = offsets[size_t(std::min({bottom, maxBands, layout.maxSfb}))];
    const int end = offsets[size_t(std::min({top, maxBands, layout.maxSfb}))];
    isoInverseFilter(tns, w, *lines, base + start, base + end);
}

}  // namespace

std::vector<std::vector<float>> coreSynthesisLines(const psyChannelResult* layouts, const quantOutChannel* coded,
                                                   const psyElementResult& element, int channels) {
    std::vector<std::vector<double>> grouped(static_cast<size_t>(channels), std::vector<double>(1024));
    for (int c = 0; c < channels; ++c) {
        const psyChannelResult& l = layouts[c];
        std::vector<float> lines(1024);
        quantDequantise(l.bandCount, l.maxSfb, l.bandsPerGroup, l.swbOffset, coded[c].quant, coded[c].globalGain,
                        coded[c].scalefactor, lines.data());
        grouped[size_t(c)].assign(lines.begin(), lines.end());
    }
    if (channels == 2 && element.msMaskPresent != 0) {
        const psyChannelResult& l = layouts[0];
        for (int g = 0; g < l.bandCount; g += l.bandsPerGroup) {
            for (int b = g; b < g + l.maxSfb; ++b) {
                if (element.msUsed[b] == 0) continue;
                for (int i = l.swbOffset[b]; i < l.swbOffset[b + 1]; ++i) {
                    const double m = grouped[0][size_t(i)];
                    const double s = grouped[1][size_t(i)];
                    grouped[0][size_t(i)] = m + s;
                    grouped[1][size_t(i)] = m - s;
                }
            }
        }
    }
    std::vector<std::vector<float>> out(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        const psyChannelResult& l = layouts[c];
        std::vector<double> lines = grouped[size_t(c)];
        if (l.windowSequence == SEQUENCE_EIGHT_SHORT) {
            std::vector<int> offsets;
            lines = ungroupShortLines(l, lines, &offsets);
            for (int w = 0; w < 8; ++w) undoTns(l, offsets, l.bandsPerGroup, TNS_MAX_BANDS_SHORT, w, 128 * w, &lines);
        } else {
            const std::vector<int> offsets(l.swbOffset, l.swbOffset + l.bandCount + 1);
            undoTns(l, offsets, l.bandCount, TNS_MAX_BANDS_LONG, 0, 0, &lines);
        }
        out[size_t(c)].assign(lines.begin(), lines.end());
    }
    return out;
}

void coreSynthesis::frame(int windowSequence, const std::vector<float>& lines, std::vector<float>* out) {
    if (windowSequence == SEQUENCE_EIGHT_SHORT) {
        // Each short window under its sine slopes; the frame's halves are windowed already.
        std::vector<double> y(2048, 0.0);
        for (size_t w = 0; w < 8; ++w) {
            const auto first = lines.begin() + long(128 * w);
            const std::vector<double> z = isoInverseMdct(std::vector<double>(first, first + 128));
            for (size_t n = 0; n < 128; ++n) {
                y[448 + 128 * w + n] += shortSineWindow[n] * z[n];
                y[448 + 128 * w + 128 + n] += shortSineWindow[127 - n] * z[128 + n];
            }
        }
        for (size_t n = 0; n < 1024; ++n) {
            out->push_back(static_cast<float>(overlap[n] + y[n]));
            overlap[n] = y[1024 + n];
        }
        return;
    }
    const std::vector<double> y = isoInverseMdct(std::vector<double>(lines.begin(), lines.end()));
    for (size_t n = 0; n < 1024; ++n) {
        out->push_back(static_cast<float>(overlap[n] + halfWindow(windowSequence == SEQUENCE_LONG_STOP, n) * y[n]));
        overlap[n] = halfWindow(windowSequence == SEQUENCE_LONG_START, 1023 - n) * y[1024 + n];
    }
}
