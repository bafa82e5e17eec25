// Finishing the elements of the two-stream modes: the enhancement added to the core line by
// line, the mid/side mask of the core joined into the enhancement's, mid/side and mono-core
// stereo, against the encoder's own dequantisation of what it wrote.
#include "codedModeFrames.h"
#include "coreDecoderRig.h"
#include "encodedFrame.h"

#include "encoder/quant/quantPrimitives.h"
#include "encoder/noiseless/sectionData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The encoder's dequantised lines of a channel times 32768, per window of the flat layout.
// A band whose gain field decodes to a scalefactor of 0 (2^-25 here) is silent in the decoder.
std::vector<double> encoderLines(const codedElement& element, int32_t c, const CIcsInfo& ics) {
    const psyChannelResult& layout = element.psyChannels[c];
    const quantOutChannel& q = element.quant->channel[c];
    std::vector<int32_t> scalefactors(q.scalefactor, q.scalefactor + 64);
    for (int32_t& s : scalefactors)
        if (s == INT32_MIN) s = q.globalGain;  // an uncoded band: its lines are 0 at any gain
    std::vector<float> grouped(1024);
    quantDequantise(layout.bandCount, layout.maxSfb, layout.bandsPerGroup, layout.swbOffset, q.quant, q.globalGain,
                    scalefactors.data(), grouped.data());
    std::vector<double> flat(1024, 0.0);
    const int16_t* offsets = ics.bandOffsets();
    size_t i = 0;
    int32_t firstWindow = 0;
    for (int32_t g = 0; g < ics.numWindowGroups; ++g) {
        for (int32_t b = 0; b < ics.numSwb; ++b) {
            const bool silent = q.globalGain - scalefactors[size_t(g * layout.bandsPerGroup + b)] == -160;
            for (int32_t w = firstWindow; w < firstWindow + ics.windowGroupLength[g]; ++w)
                for (int32_t line = offsets[b]; line < offsets[b + 1]; ++line, ++i)
                    flat[size_t((ics.isLong() ? 0 : 128 * w) + line)] = silent ? 0.0 : grouped[i] * 32768.0;
        }
        firstWindow += ics.windowGroupLength[g];
    }
    return flat;
}

// Calls fn(flat line) for every line of band b in every window of group g.
template <typename Fn>
void forBand(const CIcsInfo& ics, int32_t g, int32_t b, Fn fn) {
    int32_t firstWindow = 0;
    for (int32_t x = 0; x < g; ++x) firstWindow += ics.windowGroupLength[x];
    const int16_t* offsets = ics.bandOffsets();
    for (int32_t w = firstWindow; w < firstWindow + ics.windowGroupLength[g]; ++w)
        for (int32_t line = offsets[b]; line < offsets[b + 1]; ++line) fn((ics.isLong() ? 0 : 128 * w) + line);
}

TEST(ElementFinish, EnhancementJoinsTheCoreInEveryTwoStreamMode) {
    sectionWorkOwner work{sectionWorkCreate()};
    padPatternOwner pattern{padPatternCreate()};
    std::mt19937 rng(104);
    codedElement core;
    codedElement enhancement;
    for (int32_t round = 0; round < 40; ++round) {
        for (int32_t mode = 3; mode <= 7; ++mode) {
            SCOPED_TRACE("round " + std::to_string(round) + " mode " + std::to_string(mode));
            coreDecoderRig rig(mode);
            buildModeElements(mode, work.get(), rng, &core, &enhancement);
            // Without TNS the finished lines are the combination alone.
            for (int32_t c = 0; c < 2; ++c) {
                core.psyChannels[c].tnsResult = tnsResult{};
                enhancement.psyChannels[c].tnsResult = tnsResult{};
            }
            rig.feed(0, writeEncodedFrame(core.stream, pattern.get()).bytes);
            rig.feed(1, writeEncodedFrame(enhancement.stream, pattern.get()).bytes);
            ASSERT_EQ(static_cast<int32_t>(rig.streams[0].readBits(3)), mode);
            rig.core().decode(rig.format);
            rig.enhancement().decode(rig.format);

            const CIcsInfo& ics = rig.enhancedIcs;
            const int32_t maxSfb = ics.maxSfb.value;
            std::vector<double> c[2];
            std::vector<double> e[2];
            for (int32_t ch = 0; ch < 2; ++ch) {
                if (ch < rig.format.coreChannels) c[ch] = encoderLines(core, ch, rig.coreIcs);
                if (ch < rig.format.enhancedChannels) e[ch] = encoderLines(enhancement, ch, ics);
            }
            std::vector<double> want[2] = {std::vector<double>(1024, 0.0), std::vector<double>(1024, 0.0)};
            if (rig.format.enhancedChannels == 1) {
                for (size_t l = 0; l < 1024; ++l) want[0][l] = c[0][l] + e[0][l];
            } else if (rig.monoCoreStereo()) {
                want[0] = e[0];
                want[1] = e[1];
                for (int32_t g = 0; g < ics.numWindowGroups; ++g)
                    for (int32_t b = 0; b < maxSfb; ++b)
                        if (ics.msMask.msUsed[g][b])
                            forBand(ics, g, b, [&](int32_t l) {
                                const double m = c[0][size_t(l)] + e[0][size_t(l)];
                                want[0][size_t(l)] = m + e[1][size_t(l)];
                                want[1][size_t(l)] = m - e[1][size_t(l)];
                            });
            } else {
                for (int32_t ch = 0; ch < 2; ++ch)
                    for (size_t l = 0; l < 1024; ++l) want[ch][l] = c[ch][l] + e[ch][l];
                for (int32_t g = 0; g < ics.numWindowGroups; ++g)
                    for (int32_t b = 0; b < maxSfb; ++b)
                        if (ics.msMask.msUsed[g][b] || rig.coreIcs.msMask.msUsed[g][b])
                            forBand(ics, g, b, [&](int32_t l) {
                                const double l0 = want[0][size_t(l)];
                                const double l1 = want[1][size_t(l)];
                                want[0][size_t(l)] = l0 + l1;
                                want[1][size_t(l)] = l0 - l1;
                            });
            }
            // Float sums are as exact as their largest operand allows.
            std::vector<double> scale(1024, 0.0);
            for (const std::vector<double>* lines : {&c[0], &c[1], &e[0], &e[1]})
                for (size_t l = 0; l < lines->size(); ++l) scale[l] += std::fabs((*lines)[l]);
            CChannelStream* streams[2] = {};
            rig.core().finish(true, streams, false);
            rig.enhancement().finish(true, streams, rig.monoCoreStereo());
            for (int32_t ch = 0; ch < rig.enhancement().channelCount(); ++ch)
                for (int32_t w = 0; w < 8; ++w)
                    for (int32_t i = 0; i < 128; ++i) {
                        const double expectedLine = want[ch][size_t(128 * w + i)];
                        // The random gains reach beyond float's range at both ends: values
                        // past its top are left out, and below 1e-30 count as zero.
                        const double size = scale[size_t(128 * w + i)];
                        if (!(size < 1e37)) continue;
                        ASSERT_NEAR(streams[ch]->spectrum(w)[i], expectedLine, 1e-6 * size + 1e-30)
                            << "channel " << ch << " line " << 128 * w + i;
                    }
        }
    }
}

// The enhancement's own TNS data belongs to the modes that carry it: a mono-core stereo
// frame's filters do not act again in a later frame of another mode.
TEST(ElementFinish, EnhancementTnsOfAnEarlierModeIsNotAppliedAgain) {
    coreDecoderRig rig(5);
    rig.enhancedIcs.tns[0].tnsPresent.value = 1;
    rig.enhancedIcs.tns[1].tnsPresent.value = 1;
    // Mode 7 enhancement: extension 0, maxSfb 0, mid/side mode 0.
    const std::vector<uint8_t> header = {0x00, 0x00};
    rig.setMode(7);
    rig.feed(1, header);
    rig.enhancedIcs.read(rig.streams[1], rig.format);
    EXPECT_EQ(rig.enhancedIcs.tns[0].tnsPresent.value, 0);
    EXPECT_EQ(rig.enhancedIcs.tns[1].tnsPresent.value, 0);
}

}  // namespace
