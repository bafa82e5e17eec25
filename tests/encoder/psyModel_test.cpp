// The psychoacoustic model's frame: silent and identical stereo pairs, the mono core of a
// stereo enhancement, the pre-echo reset around short blocks, the grouping bits and the
// cut of a band that straddles the bandwidth line.
#include "encoder/psy/psyModel.h"

#include "encoder/filterbank/mdctFilterbank.h"
#include "encoder/psy/psyStages.h"
#include "psyRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Both channels receive the same signal, so the side is zero. A silent pair codes no band and
// reports no mask, while an identical pair reports mask value 2, mid/side in each coded band. Six
// frames are run before looking, so that the result does not depend on the empty history at the
// start.
TEST(PsyModel, StereoPairs) {
    struct pairCase {
        const char* name;
        uint32_t rightSeed;  // 0: silent pair, 1: right equals left
        int32_t maxSfbAtLeast;
        int32_t msMaskPresent;
    };
    const pairCase cases[] = {
        {"silent", 0, 0, 0},
        {"identical", 1, 10, 2},
    };
    for (const pairCase& c : cases) {
        SCOPED_TRACE(c.name);
        psyRig rig(2, 2, 1);
        ASSERT_EQ(0, rig.setUpResult);
        for (uint32_t f = 0; f < 6; ++f) {
            const std::vector<float> left = c.rightSeed == 0 ? std::vector<float>(1024, 0.0f) : psyNoise(f + 1, 2000);
            ASSERT_EQ(0, rig.frame(left, left));
        }
        const psyChannelResult& l = rig.coreOut[0];
        const psyChannelResult& r = rig.coreOut[1];
        EXPECT_EQ(ONLY_LONG, l.windowSequence);
        EXPECT_EQ(l.maxSfb, r.maxSfb);
        EXPECT_GE(l.maxSfb, c.maxSfbAtLeast);
        // A lower bound of 0 says nothing by itself, so silence is checked for exactly 0 bands.
        if (c.maxSfbAtLeast == 0) {
            EXPECT_EQ(0, l.maxSfb);
        }
        EXPECT_EQ(1, rig.coreElement.commonWindow);
        EXPECT_EQ(c.msMaskPresent, rig.coreElement.msMaskPresent);
        // Does not run for the silent pair, whose maxSfb is 0.
        for (int32_t b = 0; b < l.maxSfb; ++b) {
            EXPECT_EQ(1, rig.coreElement.msUsed[b]) << b;
            EXPECT_EQ(0.0f, r.bandEnergy[b]) << b;
        }
        // With mid/side in use the right output holds (L - R) / 2, which is zero for equal
        // channels.
        EXPECT_TRUE(std::all_of(r.spectrum, r.spectrum + 1024, [](float x) { return x == 0.0f; }));
        EXPECT_EQ(c.msMaskPresent == 2 ? 1.0f : 0.0f, rig.coreElement.msBandShare);
    }
}

TEST(PsyModel, MonoCoreUnderStereoEnhancement) {
    psyRig rig(1, 2, 2);
    ASSERT_EQ(0, rig.setUpResult);
    for (uint32_t f = 0; f < 6; ++f) {
        // Different seeds and levels keep the mid signal distinct from either channel, so a core
        // that carried just one of them would fail.
        ASSERT_EQ(0, rig.frame(psyNoise(10 + f, 2000), psyNoise(20 + f, 1000)));
    }
    const psyTuning& longT = rig.model->config[0][0];
    const psyChannelResult& core = rig.coreOut[0];
    ASSERT_EQ(ONLY_LONG, core.windowSequence);
    // The enhanced stream carries both channels full band, without mid/side.
    EXPECT_EQ(0, rig.enhElement.msMaskPresent);
    EXPECT_EQ(0, rig.coreElement.msMaskPresent);
    EXPECT_GT(rig.enhOut[0].maxSfb, longT.bandsBelowCoreLimit);
    EXPECT_TRUE(std::all_of(rig.enhElement.msUsed, rig.enhElement.msUsed + 64, [](int32_t m) { return m == 0; }));
    // The core carries (L+R)/2 up to the core line and nothing above.
    for (int32_t j = 0; j < 1024; ++j) {
        const float mid = (rig.enhOut[0].spectrum[j] + rig.enhOut[1].spectrum[j]) * 0.5f;
        // The cut is at a line and not at a band edge: a band that straddles the core line keeps
        // its lower part.
        const float expected = j < longT.coreBandwidthLine ? mid : 0.0f;
        // The tolerance grows with the size of the line and has a floor of 1e-3 for lines near
        // zero.
        ASSERT_NEAR(expected, core.spectrum[j], 1e-3f * (1.0f + std::fabs(mid))) << j;
    }
    // The straddling band still counts as coded, because it starts below the core line.
    EXPECT_EQ(longT.bandsBelowCoreLimit, core.maxSfb);
    EXPECT_LT(core.maxSfb, rig.enhOut[0].maxSfb);
    // Its minimum SNRs are the core stream's.
    EXPECT_EQ(0.0f, core.bandMinSnr[longT.bandsBelowCoreLimit]);
    // The same band has a positive minimum SNR in the enhanced stream, so the two outputs read
    // separate tables.
    EXPECT_GT(rig.enhOut[0].bandMinSnr[longT.bandsBelowCoreLimit], 0.0f);
    // No configuration lets the core bandwidth follow the perceptual entropy.
    EXPECT_EQ(0, rig.model->bandwidthFollowsPe);
    EXPECT_EQ(static_cast<int32_t>(1024 * 2 * 5000.0 / 22050), longT.coreBandwidthLine);
}

// The long block leaves its thresholds behind as the limit for the next block. LONG_START instead
// leaves a value so large that it cannot lower any real threshold, which frees the first short
// window. A silent ONLY_LONG block leaves a low limit, and the loud short block after it is held
// down.
TEST(PsyModel, PreEchoMemoryAroundShortBlocks) {
    // After a LONG_START the first short window is not held to the long block's
    // thresholds; after a quiet ONLY_LONG block it is.
    struct echoCase {
        int32_t longSequence;
        bool firstWindowFree;
    };
    const echoCase cases[] = {{LONG_START, true}, {ONLY_LONG, false}};
    psyRig rig(1, 1, 1);
    const psyTuning& longT = rig.model->config[0][0];
    const psyTuning& shortT = rig.model->config[0][1];
    for (const echoCase& c : cases) {
        SCOPED_TRACE(c.longSequence);
        psyChannelWork& ch = *rig.channel[0];
        // The rig is shared by both cases, so the delay line and the memory are reset to a silent
        // past each time.
        std::fill(std::begin(ch.delayLine), std::end(ch.delayLine), 0.0f);
        std::copy(longT.bandQuietThreshold, longT.bandQuietThreshold + 64, ch.prevThreshold);
        // The sequence is set by hand, which makes the result independent of transient detection.
        ch.transient.windowSequence = c.longSequence;
        psyLongBlock(&ch, longT);
        if (c.firstWindowFree) {
            EXPECT_EQ(3.4028233e36f, ch.prevThreshold[0]);
            EXPECT_EQ(3.4028233e36f, ch.prevThreshold[longT.bandsBelowLowpass - 1]);
        }
        const std::vector<float> loud = psyNoise(5, 8000);
        // The first short window of a frame starts 448 samples in, so the noise is present from
        // that window on.
        std::copy(loud.begin(), loud.end(), ch.delayLine + 448);
        ch.transient.windowSequence = EIGHT_SHORT;
        psyShortBlock(&ch, shortT);
        bool limited = false;
        for (int32_t b = 0; b < shortT.bandsBelowLowpass; ++b) {
            // A ratio below 1 means that the earlier thresholds lowered this one. The index
            // without a window offset addresses window 0, the window next to the long block.
            limited = limited || ch.bandPreEchoRatio[b] < 0.999f;
        }
        EXPECT_EQ(!c.firstWindowFree, limited);
        // Slots above the lowpass receive a fixed threshold instead of being left as they were.
        EXPECT_EQ(PSY_SHORT_SILENT_THRESHOLD, ch.bandThreshold[shortT.bandsBelowLowpass]);
    }
}

// Seven bits describe eight windows, as the first has nothing to join. Groups of 1, 3, 3 and 1
// give 0, 1, 1, 0, 1, 1, 0, which is 0x36. A single group of eight sets the seven bits, and eight
// groups of one set none.
TEST(PsyModel, ScaleFactorGroupingBits) {
    const std::vector<std::vector<int32_t>> groupings = {
        {1, 3, 3, 1}, {3, 3, 1, 1}, {2, 1, 3, 2}, {8}, {1, 1, 1, 1, 1, 1, 1, 1},
    };
    for (const std::vector<int32_t>& groups : groupings) {
        psyChannelWork ch{};
        ch.transient.windowSequence = EIGHT_SHORT;
        ch.transient.numWindowGroups = static_cast<int32_t>(groups.size());
        std::copy(groups.begin(), groups.end(), ch.transient.windowGroupLength);
        // Bit of window w (1..7), first window highest: 1 when it joins the group of w - 1.
        int32_t expected = 0;
        int32_t window = 0;
        for (int32_t length : groups) {
            for (int32_t i = 0; i < length; ++i, ++window) {
                if (window > 0) expected = expected << 1 | (i > 0 ? 1 : 0);
            }
        }
        int32_t offsets[65] = {};
        // One band over the whole spectrum is enough, since the grouping bits do not depend on the
        // band layout.
        offsets[1] = 1024;
        psyChannelResult out{};
        psyBuildOutput(&ch, ch.bandMinSnrEnh, 1, 1, 1, offsets, &out);
        EXPECT_EQ(expected, out.scaleFactorGrouping);
        EXPECT_EQ(0, out.windowShape);
    }
    psyChannelWork ch{};
    ch.transient.windowSequence = EIGHT_SHORT;
    ch.transient.numWindowGroups = 4;
    const int32_t groups[4] = {1, 3, 3, 1};
    std::copy(groups, groups + 4, ch.transient.windowGroupLength);
    int32_t offsets[65] = {0, 1024};
    psyChannelResult out{};
    psyBuildOutput(&ch, ch.bandMinSnrEnh, 1, 1, 1, offsets, &out);
    // The first grouping again, this time against a literal, so the check does not rest on the
    // shifting above.
    EXPECT_EQ(0x36, out.scaleFactorGrouping);
}

// With groups of 3, 3 and 2 the energy sums are 1 + 2 + 3 = 6, 4 + 5 + 6 = 15 and 7 + 8 = 15. The
// pre-echo ratios are averaged instead, to 2, 5 and 7.5.
TEST(PsyModel, ShortWindowsGroupedAndInterleaved) {
    // Window w carries the value w + 1 on every line: after grouping, each group's band
    // holds its windows' lines in window order and the energies are the group's sums.
    psyRig rig(1, 1, 1);
    const psyTuning& shortT = rig.model->config[0][1];
    psyChannelWork& ch = *rig.channel[0];
    ch.transient.windowSequence = EIGHT_SHORT;
    ch.transient.numWindowGroups = 3;
    const int32_t lengths[3] = {3, 3, 2};
    std::copy(lengths, lengths + 3, ch.transient.windowGroupLength);
    for (int32_t w = 0; w < 8; ++w) {
        std::fill(ch.spectrum + 128 * w, ch.spectrum + 128 * (w + 1), static_cast<float>(w + 1));
        // Each window owns 16 slots, whatever the number of bands in the layout. Grouping then
        // packs them to bandCount slots for each group.
        for (int32_t b = 0; b < 16; ++b) {
            ch.bandEnergy[16 * w + b] = static_cast<float>(w + 1);
            ch.bandPreEchoRatio[16 * w + b] = static_cast<float>(w + 1);
        }
    }
    psyGroupShortWindows(&ch, shortT, rig.scratch.data());
    const int32_t nb = shortT.bandCount;
    EXPECT_EQ(3 * nb, ch.bandCount);
    EXPECT_EQ(nb, ch.maxSfb);
    // The last group starts at 128 * 6 = 768 and its two windows add 2 * 128, so the final offset
    // closes the spectrum at 1024.
    EXPECT_EQ(1024, ch.swbOffset[3 * nb]);
    const int32_t firstWindow[3] = {0, 3, 6};
    for (int32_t g = 0; g < 3; ++g) {
        for (int32_t b = 0; b < nb; ++b) {
            const int32_t slot = g * nb + b;
            const int32_t width = shortT.swbOffset[b + 1] - shortT.swbOffset[b];
            ASSERT_EQ(128 * firstWindow[g] + lengths[g] * shortT.swbOffset[b], ch.swbOffset[slot]);
            float sum = 0.0f;
            for (int32_t i = 0; i < lengths[g]; ++i) {
                const float value = static_cast<float>(firstWindow[g] + i + 1);
                sum += value;
                for (int32_t j = 0; j < width; ++j) {
                    // Within a slot the lines of one window stay together, followed by the same
                    // band of the next window.
                    ASSERT_EQ(value, ch.spectrum[ch.swbOffset[slot] + i * width + j]) << slot;
                }
            }
            EXPECT_EQ(sum, ch.bandEnergy[slot]);
            // Bands from the enhanced limit up are set to 1, which means no reduction, instead of
            // the mean of what the windows held.
            const float ratio = b < shortT.bandsBelowEnhLimit ? sum / static_cast<float>(lengths[g]) : 1.0f;
            EXPECT_EQ(ratio, ch.bandPreEchoRatio[slot]);
        }
    }
}

TEST(PsyModel, BandStraddlingTheBandwidthLine) {
    psyRig rig(1, 1, 1);
    const psyTuning& longT = rig.model->config[0][0];
    psyChannelWork& ch = *rig.channel[0];
    const int32_t band = 30;
    const int32_t width = longT.swbOffset[band + 1] - longT.swbOffset[band];
    // A quarter of the band must be at least one line; otherwise the cut would fall on the band's
    // start and nothing would straddle it.
    ASSERT_GE(width, 4);
    const int32_t line = longT.swbOffset[band] + width / 4;
    std::fill(std::begin(ch.spectrum), std::end(ch.spectrum), 1.0f);
    for (int32_t b = 0; b < longT.bandCount; ++b) {
        // With each line at 1.0 a band's energy equals its width, so the energy after the cut can
        // be read as the number of lines kept.
        ch.bandEnergy[b] = static_cast<float>(longT.swbOffset[b + 1] - longT.swbOffset[b]);
        ch.bandSpreadEnergy[b] = 2.0f * ch.bandEnergy[b];
    }
    psyBandwidthCutLong(&ch, longT.swbOffset, longT.bandCount, band + 1, line);
    EXPECT_EQ(static_cast<float>(width / 4), ch.bandEnergy[band]);
    EXPECT_NEAR(2.0f * static_cast<float>(width / 4), ch.bandSpreadEnergy[band], 1e-5f);
    // The neighbour below the line keeps its full energy and the one above is cleared.
    EXPECT_EQ(static_cast<float>(longT.swbOffset[band] - longT.swbOffset[band - 1]), ch.bandEnergy[band - 1]);
    EXPECT_EQ(0.0f, ch.bandEnergy[band + 1]);
    EXPECT_EQ(1.0f, ch.spectrum[line - 1]);
    EXPECT_TRUE(std::all_of(ch.spectrum + line, ch.spectrum + 1024, [](float x) { return x == 0.0f; }));
}

// The energies of the loud channel case fit amplitudes of 10 and 1: mid 5.5 squared is 30.25 and
// side 4.5 squared is 20.25. Alone that band stays left/right, but next to a mid/side band it is
// converted as well, which allows mask value 2.
TEST(PsyModel, MidSideDecision) {
    struct bandValues {
        float enL, enR, enM, enS, thrL, thrR;
    };
    struct decisionCase {
        const char* name;
        std::vector<bandValues> bands;
        int32_t lrBias;
        std::vector<int32_t> msUsed;
        int32_t msMaskPresent;
        // The share counts the bands that chose mid/side by themselves. In the case where a band
        // joins it stays 0.5 although both bands end up converted.
        float msBandShare;
    };
    const bandValues identical{100, 100, 100, 0, 1, 1};
    const decisionCase cases[] = {
        {"every energy at or below its threshold", {{1, 1, 1, 1, 2, 2}}, 0, {1}, 2, 1.0f},
        {"identical channels", {identical}, 0, {1}, 2, 1.0f},
        {"one loud channel", {{100, 1, 30.25f, 20.25f, 1, 0.01f}}, 0, {0}, 0, 0.0f},
        {"a small side, mid/side", {{100, 100, 100, 10, 1, 1}}, 0, {1}, 2, 1.0f},
        {"the same after a TNS mismatch", {{100, 100, 100, 10, 1, 1}}, 1, {0}, 0, 0.0f},
        {"a left/right band that gains little joins", {identical, {100, 1, 30.25f, 20.25f, 1, 0.01f}}, 0, {1, 1}, 2,
         0.5f},
        {"one that gains much stays", {identical, {2, 1, 100, 100, 1, 1}}, 0, {1, 0}, 1, 0.5f},
    };
    for (const decisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        psyChannelWork left{};
        psyChannelWork right{};
        const int32_t count = static_cast<int32_t>(c.bands.size());
        int32_t offsets[3] = {0, 4, 8};
        for (int32_t b = 0; b < count; ++b) {
            const bandValues& v = c.bands[static_cast<size_t>(b)];
            left.bandEnergy[b] = v.enL;
            right.bandEnergy[b] = v.enR;
            left.bandEnergyMs[b] = v.enM;
            right.bandEnergyMs[b] = v.enS;
            left.bandThreshold[b] = v.thrL;
            right.bandThreshold[b] = v.thrR;
            // Unequal ratios show the merge: a converted band takes the smaller one, 0.5, while an
            // unconverted right channel keeps its 1.0.
            left.bandPreEchoRatio[b] = 0.5f;
            right.bandPreEchoRatio[b] = 1.0f;
        }
        std::fill(left.spectrum, left.spectrum + 8, 3.0f);
        std::fill(right.spectrum, right.spectrum + 8, 0.5f);
        psyElementResult element{};
        psyStereoDecision(&left, &right, count, count, count, offsets, 0, c.lrBias, &element);
        EXPECT_EQ(c.msMaskPresent, element.msMaskPresent);
        EXPECT_EQ(c.msBandShare, element.msBandShare);
        for (int32_t b = 0; b < count; ++b) {
            const bool ms = c.msUsed[static_cast<size_t>(b)] != 0;
            EXPECT_EQ(ms ? 1 : 0, element.msUsed[b]) << b;
            // A converted band holds mid and side, both under the smaller threshold.
            EXPECT_EQ(ms ? 1.75f : 3.0f, left.spectrum[offsets[b]]) << b;
            EXPECT_EQ(ms ? 1.25f : 0.5f, right.spectrum[offsets[b]]) << b;
            EXPECT_EQ(ms ? 0.5f : 1.0f, right.bandPreEchoRatio[b]) << b;
            const bandValues& v = c.bands[static_cast<size_t>(b)];
            EXPECT_EQ(ms ? std::min(v.thrL, v.thrR) : v.thrR, right.bandThreshold[b]) << b;
            // The side energy was computed beforehand and replaces the right channel's energy; it
            // is not derived again from the converted lines.
            EXPECT_EQ(ms ? v.enS : v.enR, right.bandEnergy[b]) << b;
        }
    }
    // Independent channels leave everything as it was, but the mask.
    psyChannelWork left{};
    psyChannelWork right{};
    psyElementResult element{};
    element.msMaskPresent = 2;
    element.msBandShare = 0.25f;
    int32_t offsets[2] = {0, 4};
    // The mask has to be cleared even here, since the result may still hold the 2 of an earlier
    // decision. The share keeps its old value.
    psyStereoDecision(&left, &right, 1, 1, 1, offsets, 1, 0, &element);
    EXPECT_EQ(0, element.msMaskPresent);
    EXPECT_EQ(0.25f, element.msBandShare);
}

TEST(PsyModel, LowFrequencyChannel) {
    // Long blocks only, nothing from line 11 up, no pre-echo control and no TNS, even
    // across a click.
    psyRig rig(1, 1, 1);
    ASSERT_EQ(0, rig.setUpResult);
    psyChannelWork& ch = *rig.channel[0];
    ch.isLfe = 1;
    const psyTuning& longT = rig.model->config[0][0];
    for (uint32_t f = 0; f < 6; ++f) {
        std::vector<float> x = psyNoise(30 + f, 100.0f);
        // A single loud sample in faint noise is the kind of attack that short blocks are meant
        // for, so it puts the long-only rule to the test.
        if (f == 2) x[500] = 30000.0f;
        ASSERT_EQ(0, rig.frame(x, x));
        const psyChannelResult& out = rig.coreOut[0];
        EXPECT_EQ(ONLY_LONG, out.windowSequence) << f;
        EXPECT_EQ(longT.bandsBelowLfeLimit, out.bandsActive);
        EXPECT_TRUE(std::all_of(out.spectrum + 11, out.spectrum + 1024, [](float v) { return v == 0.0f; })) << f;
        // A ratio of 1 in each active band shows that no threshold was lowered.
        EXPECT_TRUE(std::all_of(out.bandPreEchoRatio, out.bandPreEchoRatio + longT.bandsBelowLfeLimit,
                                [](float v) { return v == 1.0f; }));
        EXPECT_EQ(0, out.tnsResult.nFilt[0]);
    }
}

TEST(PsyModel, SlotsAboveTheCountedBandsHoldNothing) {
    // Grouping sums short-window slots in place, so a slot that no stage writes this frame
    // must not keep a sum of the last one.
    psyRig rig(2, 2, 1);
    ASSERT_EQ(0, rig.setUpResult);
    const psyTuning& shortT = rig.model->config[0][1];
    psyChannelWork& left = *rig.channel[0];
    psyChannelWork& right = *rig.channel[1];
    // The 7s stand for sums left behind by an earlier frame.
    std::fill(std::begin(left.bandSpreadEnergy), std::end(left.bandSpreadEnergy), 7.0f);
    std::fill(std::begin(left.bandEnergyMs), std::end(left.bandEnergyMs), 7.0f);
    std::fill(std::begin(right.bandEnergyMs), std::end(right.bandEnergyMs), 7.0f);
    psySmearShort(&left, shortT);
    psyMsEnergiesShort(&left, &right, shortT);
    for (int32_t w = 0; w < 8; ++w) {
        // The two stages stop at different limits: spread energy at the enhanced limit and the
        // mid/side energies at the lowpass. Both loops run to slot 15, so they also cover slots
        // beyond the last band of a window.
        for (int32_t b = shortT.bandsBelowEnhLimit; b < 16; ++b) {
            EXPECT_EQ(0.0f, left.bandSpreadEnergy[16 * w + b]) << w << " " << b;
        }
        for (int32_t b = shortT.bandsBelowLowpass; b < 16; ++b) {
            EXPECT_EQ(0.0f, left.bandEnergyMs[16 * w + b]) << w << " " << b;
            EXPECT_EQ(0.0f, right.bandEnergyMs[16 * w + b]) << w << " " << b;
        }
    }
}

}  // namespace
