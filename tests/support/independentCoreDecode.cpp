// The tests' own decode of the core band.
#include "independentCoreDecode.h"

#include "coreFrameParser.h"
#include "coreSynthesis.h"
#include "isoTns.h"
#include "ruqcEncCall.h"
#include "ruqcEncParseSetup.h"

#include "codecTables/aacBands.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t EIGHT_SHORT = 2;

// The window sequence and grouping the frame of stream 1 starts with, from its first bits.
struct icsStart {
    int32_t windowSequence = 0;
    int32_t grouping = 0;
};

uint32_t bitsAt(const std::vector<uint8_t>& bytes, int32_t from, int32_t n) {
    uint32_t v = 0;
    for (int32_t i = from; i < from + n; ++i) v = (v << 1) | ((bytes[size_t(i / 8)] >> (7 - i % 8)) & 1u);
    return v;
}

icsStart peekIcsStart(const std::vector<uint8_t>& bytes, bool configField) {
    const int32_t at = configField ? 3 : 0;
    icsStart s;
    s.windowSequence = int32_t(bitsAt(bytes, at + 2, 2));
    if (s.windowSequence == EIGHT_SHORT) s.grouping = int32_t(bitsAt(bytes, at + 4 + 4, 7));
    return s;
}

// Group lengths of a grouping word: window w joins w - 1 where bit 7 - w is set.
std::vector<int32_t> groupLengths(int32_t windowSequence, int32_t grouping) {
    if (windowSequence != EIGHT_SHORT) return {1};
    std::vector<int32_t> lengths;
    for (int32_t w = 0; w < 8; ++w) {
        if (w > 0 && ((grouping >> (7 - w)) & 1) != 0) ++lengths.back();
        else lengths.push_back(1);
    }
    return lengths;
}

// The band layout of the rate's table in grouped order: per group and band the first line,
// then 1024.
frameParseChannel bandLayout(const aacRateRow& row, int32_t windowSequence, int32_t grouping) {
    frameParseChannel layout;
    if (windowSequence != EIGHT_SHORT) {
        layout.swbOffset.assign(row.swbOffsetLong, row.swbOffsetLong + row.numSwbLong + 1);
        layout.bandsPerGroup = row.numSwbLong;
        return layout;
    }
    int32_t groupStart = 0;
    for (const int32_t length : groupLengths(windowSequence, grouping)) {
        for (int32_t b = 0; b < row.numSwbShort; ++b) layout.swbOffset.push_back(groupStart + length * row.swbOffsetShort[b]);
        groupStart += 128 * length;
    }
    layout.swbOffset.push_back(1024);
    layout.bandsPerGroup = row.numSwbShort;
    return layout;
}

// sign(q) |q|^(4/3) 2^((sf - 100) / 4) over the coded bands; sf starts from the global gain.
std::vector<double> inverseQuantise(const parsedChannel& ch, const frameParseChannel& layout) {
    std::vector<double> lines(1024, 0.0);
    int32_t sf = ch.globalGain;
    size_t next = 0;
    for (const parsedSection& s : ch.sections) {
        if (s.codebook == 0) continue;
        for (int32_t band = s.firstBand; band < s.firstBand + s.length; ++band) {
            sf += ch.scalefactorDifferences[next++];
            const double gain = std::pow(2.0, 0.25 * (sf - 100));
            for (int32_t i = layout.swbOffset[size_t(band)]; i < layout.swbOffset[size_t(band) + 1]; ++i) {
                const int32_t q = ch.quant[size_t(i)];
                lines[size_t(i)] = (q < 0 ? -1.0 : 1.0) * std::pow(std::abs(double(q)), 4.0 / 3.0) * gain;
            }
        }
    }
    return lines;
}

void midSide(const parsedElement& el, const frameParseChannel& layout, std::vector<double>& left,
             std::vector<double>& right) {
    if (el.msMode != 1 && el.msMode != 2) return;
    for (int32_t g = 0; g < el.groupCount; ++g) {
        for (int32_t band = 0; band < el.maxSfb; ++band) {
            const size_t slot = size_t(g * layout.bandsPerGroup + band);
            if (el.msMode == 1 && el.msUsed[slot] == 0) continue;
            for (int32_t i = layout.swbOffset[slot]; i < layout.swbOffset[slot + 1]; ++i) {
                const double m = left[size_t(i)], s = right[size_t(i)];
                left[size_t(i)] = m + s;
                right[size_t(i)] = m - s;
            }
        }
    }
}

// Grouped and interleaved short lines (per group and band, the band of each of the group's
// windows in turn) to eight windows of 128 lines one after the other.
std::vector<double> ungroup(const std::vector<double>& grouped, const aacRateRow& row, int32_t grouping) {
    std::vector<double> windows(1024, 0.0);
    int32_t window = 0, at = 0;
    for (const int32_t length : groupLengths(EIGHT_SHORT, grouping)) {
        for (int32_t b = 0; b < row.numSwbShort; ++b) {
            const int32_t width = row.swbWidthShort[b];
            for (int32_t k = 0; k < length; ++k)
                for (int32_t i = 0; i < width; ++i)
                    windows[size_t(128 * (window + k) + row.swbOffsetShort[b] + i)] = grouped[size_t(at++)];
        }
        window += length;
    }
    return windows;
}

// Coefficients as written to two's complement values of their width.
tnsResult signedTns(const parsedTns& parsed) {
    tnsResult tns{};
    for (int32_t w = 0; w < 8; ++w) {
        tns.nFilt[w] = parsed.nFilt[w];
        tns.coefRes[w] = parsed.coefRes[w];
        tns.length[w] = parsed.length[w];
        tns.order[w] = parsed.order[w];
        tns.direction[w] = parsed.direction[w];
        const int32_t width = parsed.coefRes[w] - parsed.coefCompress[w];
        for (int32_t i = 0; i < parsed.order[w]; ++i) {
            const int32_t v = parsed.coef[w][i];
            tns.coef[w][i] = v >= (1 << (width - 1)) ? v - (1 << width) : v;
        }
    }
    return tns;
}

// Each window's filter from its top band down over `length` bands, held below the rate's
// TNS limit and the element's maxSfb.
void inverseTns(const parsedTns& parsed, const parsedElement& el, const aacRateRow& row, std::vector<double>& lines) {
    if (!parsed.present) return;
    const bool isShort = el.windowSequence == EIGHT_SHORT;
    const int32_t bands = isShort ? row.numSwbShort : row.numSwbLong;
    const int16_t* offsets = isShort ? row.swbOffsetShort : row.swbOffsetLong;
    const int32_t limit = std::min(isShort ? row.tnsMaxBandsShort : row.tnsMaxBandsLong, el.maxSfb);
    const tnsResult tns = signedTns(parsed);
    for (int32_t w = 0; w < (isShort ? 8 : 1); ++w) {
        if (tns.nFilt[w] == 0 || tns.order[w] == 0) continue;
        const int32_t bottom = std::max(bands - tns.length[w], 0);
        const int32_t base = isShort ? 128 * w : 0;
        const int32_t start = offsets[std::min(bottom, limit)], end = offsets[std::min(bands, limit)];
        if (end > start) isoInverseFilter(tns, w, lines, base + start, base + end);
    }
}

}  // namespace

independentCoreRun independentCoreDecode(const codedLayout& layout, const std::vector<int16_t>& pcm) {
    independentCoreRun run;
    ruqcEncHandle handle(openGlueLayout({layout.coreBytes, layout.enhancedBytes, layout.coreMode, layout.enhancedMode}));
    if (!handle || layout.enhancedBytes != 0) {
        run.error = "not a single-stream layout the encoder opens";
        return run;
    }
    const ruqcEncoder& encoder = *reinterpret_cast<const ruqcEncoder*>(handle.get());
    // Every single-stream layout carries SBR over a core at half the input rate.
    run.coreRate = 22050.0;
    const aacRateRow& row = aacRateTable[aacRateIndex(int32_t(run.coreRate))];
    std::vector<coreSynthesis> synthesis;
    encodeCall call;
    std::vector<int16_t> block(4096);
    for (size_t at = 0; at + block.size() <= pcm.size(); at += block.size()) {
        block.assign(pcm.begin() + long(at), pcm.begin() + long(at + block.size()));
        call.encode(handle.get(), block.data(), 2048);
        codedBlock coded;
        for (int32_t s = 0; s < 2; ++s)
            coded.stream[s].assign(call.frames[s].begin(), call.frames[s].begin() + std::max(call.bytes[s], 0));
        frameParseSetup setup = ruqcEncParseSetup(encoder, 0);
        const icsStart start = peekIcsStart(coded.stream[0], setup.configField);
        for (frameParseElement& element : setup.elements)
            for (frameParseChannel& channel : element.channels) channel = bandLayout(row, start.windowSequence, start.grouping);
        parsedFrame frame;
        std::string error;
        if (!parseCoreFrame(coded.stream[0], call.bytes[0] * 8, setup, &frame, &error)) {
            if (run.error.empty()) run.error = "block " + std::to_string(run.blocks.size()) + ": " + error;
            break;
        }
        run.blocks.push_back(std::move(coded));
        size_t c = 0;
        for (size_t e = 0; e < frame.elements.size(); ++e) {
            const parsedElement& el = frame.elements[e];
            const frameParseChannel& bands = setup.elements[e].channels[0];
            std::vector<std::vector<double>> lines;
            for (const parsedChannel& ch : el.channels) lines.push_back(inverseQuantise(ch, bands));
            if (lines.size() == 2) midSide(el, bands, lines[0], lines[1]);
            for (size_t k = 0; k < lines.size(); ++k, ++c) {
                if (el.windowSequence == EIGHT_SHORT) lines[k] = ungroup(lines[k], row, el.grouping);
                inverseTns(el.channels[k].tns, el, row, lines[k]);
                if (synthesis.size() <= c) {
                    synthesis.resize(c + 1);
                    run.core.resize(c + 1);
                }
                synthesis[c].frame(el.windowSequence, std::vector<float>(lines[k].begin(), lines[k].end()), &run.core[c]);
            }
        }
    }
    return run;
}

std::vector<float> independentHalfRate(const std::vector<float>& x) {
    constexpr int32_t HALF = 64;  // taps each side of the centre
    std::vector<double> taps(2 * HALF + 1);
    for (int32_t k = -HALF; k <= HALF; ++k) {
        const double t = 0.5 * k;
        const double sinc = k == 0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t);
        taps[size_t(k + HALF)] = 0.5 * sinc * (0.5 + 0.5 * std::cos(M_PI * k / (HALF + 1)));
    }
    std::vector<float> y(x.size() / 2);
    for (size_t m = 0; m < y.size(); ++m) {
        double sum = 0.0;
        for (int32_t k = -HALF; k <= HALF; ++k) {
            const long i = long(2 * m) - k;
            if (i >= 0 && i < long(x.size())) sum += taps[size_t(k + HALF)] * x[size_t(i)];
        }
        y[m] = float(sum);
    }
    return y;
}
