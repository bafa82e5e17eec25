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
#include <initializer_list>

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

// Whether band `band` of group slot `slot` is coded mid/side: a mask written from
// startBand up (the bands below it are not the element's to say).
bool msBand(const parsedElement& el, size_t slot, int32_t band, int32_t startBand) {
    if (band < startBand || band >= el.maxSfb) return false;
    return el.msMode == 2 || (el.msMode == 1 && el.msUsed[slot] != 0);
}

// Mid and side to left and right over the bands the mask says, in grouped order.
template <typename Mask>
void midSide(const parsedElement& el, const frameParseChannel& layout, Mask coded, std::vector<double>& left,
             std::vector<double>& right) {
    for (int32_t g = 0; g < el.groupCount; ++g) {
        for (int32_t band = 0; band < el.maxSfb; ++band) {
            const size_t slot = size_t(g * layout.bandsPerGroup + band);
            if (!coded(slot, band)) continue;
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

// A window's filter from its top band down over `length` bands, held below the rate's TNS
// limit and maxSfb.
void inverseTns(const parsedTns& parsed, int32_t windowSequence, int32_t maxSfb, const aacRateRow& row,
                std::vector<double>& lines) {
    if (!parsed.present) return;
    const bool isShort = windowSequence == EIGHT_SHORT;
    const int32_t bands = isShort ? row.numSwbShort : row.numSwbLong;
    const int16_t* offsets = isShort ? row.swbOffsetShort : row.swbOffsetLong;
    const int32_t limit = std::min(isShort ? row.tnsMaxBandsShort : row.tnsMaxBandsLong, maxSfb);
    const tnsResult tns = signedTns(parsed);
    for (int32_t w = 0; w < (isShort ? 8 : 1); ++w) {
        if (tns.nFilt[w] == 0 || tns.order[w] == 0) continue;
        const int32_t bottom = std::max(bands - tns.length[w], 0);
        const int32_t base = isShort ? 128 * w : 0;
        const int32_t start = offsets[std::min(bottom, limit)], end = offsets[std::min(bands, limit)];
        if (end > start) isoInverseFilter(tns, w, lines, base + start, base + end);
    }
}

using channelLines = std::vector<std::vector<double>>;

channelLines dequantised(const parsedElement& el, const frameParseChannel& bands) {
    channelLines lines;
    for (const parsedChannel& ch : el.channels) lines.push_back(inverseQuantise(ch, bands));
    return lines;
}

// Grouped lines to window order, then each TNS filter in turn, held below maxSfb.
void finishChannel(std::vector<double>& lines, const parsedElement& el, const aacRateRow& row,
                   std::initializer_list<const parsedTns*> filters, int32_t maxSfb) {
    if (el.windowSequence == EIGHT_SHORT) lines = ungroup(lines, row, el.grouping);
    for (const parsedTns* tns : filters) inverseTns(*tns, el.windowSequence, maxSfb, row, lines);
}

// The core element on its own.
channelLines decodeCore(const parsedElement& core, const frameParseChannel& bands, const aacRateRow& row) {
    channelLines lines = dequantised(core, bands);
    const auto coded = [&core](size_t slot, int32_t band) { return msBand(core, slot, band, 0); };
    if (lines.size() == 2) midSide(core, bands, coded, lines[0], lines[1]);
    for (size_t k = 0; k < lines.size(); ++k) finishChannel(lines[k], core, row, {&core.channels[k].tns}, core.maxSfb);
    return lines;
}

// The enhancement element over its core element: the enhancement's lines are added to the
// core's before stereo and TNS; a mono core enters a stereo enhancement as the mid of its
// mid/side bands and is lost elsewhere. The core's TNS filters run after the enhancement's
// own, held below the enhancement's maxSfb.
channelLines decodeEnhanced(const parsedElement& core, const parsedElement& enh, const frameParseChannel& bands,
                            const aacRateRow& row) {
    const channelLines base = dequantised(core, bands);
    channelLines lines = dequantised(enh, bands);
    if (lines.size() == 2 && base.size() == 1) {
        const auto coded = [&enh](size_t slot, int32_t band) { return msBand(enh, slot, band, 0); };
        for (int32_t g = 0; g < enh.groupCount; ++g)
            for (int32_t band = 0; band < enh.maxSfb; ++band) {
                const size_t slot = size_t(g * bands.bandsPerGroup + band);
                if (!coded(slot, band)) continue;
                for (int32_t i = bands.swbOffset[slot]; i < bands.swbOffset[slot + 1]; ++i) lines[0][size_t(i)] += base[0][size_t(i)];
            }
        midSide(enh, bands, coded, lines[0], lines[1]);
    } else {
        for (size_t k = 0; k < lines.size(); ++k)
            for (size_t i = 0; i < lines[k].size(); ++i) lines[k][i] += base[k][i];
        const auto coded = [&](size_t slot, int32_t band) {
            return msBand(core, slot, band, 0) || msBand(enh, slot, band, core.maxSfb);
        };
        if (lines.size() == 2) midSide(enh, bands, coded, lines[0], lines[1]);
    }
    for (size_t k = 0; k < lines.size(); ++k) {
        const parsedTns& coreTns = core.channels[std::min(k, core.channels.size() - 1)].tns;
        finishChannel(lines[k], enh, row, {&enh.channels[k].tns, &coreTns}, enh.maxSfb);
    }
    return lines;
}

// Each channel's lines through its own synthesis, appended to its signal.
void synthesise(const channelLines& lines, int32_t windowSequence, std::vector<coreSynthesis>& synthesis,
                std::vector<std::vector<float>>& out, size_t& channel) {
    for (const std::vector<double>& l : lines) {
        if (synthesis.size() <= channel) {
            synthesis.resize(channel + 1);
            out.resize(channel + 1);
        }
        synthesis[channel].frame(windowSequence, std::vector<float>(l.begin(), l.end()), &out[channel]);
        ++channel;
    }
}

// The set-up of the frame reader for stream s, with the band layout of the frame's window.
frameParseSetup readerSetup(const ruqcEncoder& encoder, int32_t s, const aacRateRow& row, const icsStart& start) {
    frameParseSetup setup = ruqcEncParseSetup(encoder, s);
    for (frameParseElement& element : setup.elements) {
        for (frameParseChannel& channel : element.channels) channel = bandLayout(row, start.windowSequence, start.grouping);
        element.coreWindowSequence = start.windowSequence;
        element.coreGrouping = start.grouping;
    }
    return setup;
}

}  // namespace

independentCoreRun independentCoreDecode(const codedLayout& layout, const std::vector<int16_t>& pcm) {
    independentCoreRun run;
    ruqcEncHandle handle(openGlueLayout({layout.coreBytes, layout.enhancedBytes, layout.coreMode, layout.enhancedMode}));
    if (!handle) {
        run.error = "a layout the encoder does not open";
        return run;
    }
    const ruqcEncoder& encoder = *reinterpret_cast<const ruqcEncoder*>(handle.get());
    const bool twoStreams = layout.enhancedBytes != 0;
    // Every layout carries SBR over a core at half the input rate.
    run.coreRate = 22050.0;
    const aacRateRow& row = aacRateTable[aacRateIndex(int32_t(run.coreRate))];
    std::vector<coreSynthesis> coreSynthesisOf, enhancedSynthesisOf;
    encodeCall call;
    std::vector<int16_t> block(4096);
    for (size_t at = 0; at + block.size() <= pcm.size(); at += block.size()) {
        block.assign(pcm.begin() + long(at), pcm.begin() + long(at + block.size()));
        call.encode(handle.get(), block.data(), 2048);
        codedBlock coded;
        for (int32_t s = 0; s < 2; ++s)
            coded.stream[s].assign(call.frames[s].begin(), call.frames[s].begin() + std::max(call.bytes[s], 0));
        const frameParseSetup coreSetup = ruqcEncParseSetup(encoder, 0);
        const icsStart start = peekIcsStart(coded.stream[0], coreSetup.configField);
        parsedFrame frames[2];
        for (int32_t s = 0; s < (twoStreams ? 2 : 1); ++s) {
            frameParseSetup setup = readerSetup(encoder, s, row, start);
            if (s == 1) setup.coreBandLimit = frames[0].elements[0].maxSfb;
            std::string error;
            if (!parseCoreFrame(coded.stream[s], call.bytes[s] * 8, setup, &frames[s], &error)) {
                run.error = "block " + std::to_string(run.blocks.size()) + ", stream " + std::to_string(s + 1) + ": " + error;
                return run;
            }
        }
        run.blocks.push_back(std::move(coded));
        const frameParseChannel bands = bandLayout(row, start.windowSequence, start.grouping);
        size_t coreChannel = 0, enhancedChannel = 0;
        for (size_t e = 0; e < frames[0].elements.size(); ++e) {
            const parsedElement& core = frames[0].elements[e];
            synthesise(decodeCore(core, bands, row), core.windowSequence, coreSynthesisOf, run.core, coreChannel);
            if (twoStreams)
                synthesise(decodeEnhanced(core, frames[1].elements[e], bands, row), core.windowSequence,
                           enhancedSynthesisOf, run.enhanced, enhancedChannel);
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
