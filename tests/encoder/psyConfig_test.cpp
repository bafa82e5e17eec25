// Configuration-time tables of the psychoacoustic model: band layouts, the bandwidth
// table, the high-pass option and the band limits of the minimum SNRs.
#include "encoder/psy/psyConfig.h"

#include "encoder/psy/psyModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// A layout with count bands has count + 1 offsets, so offsets[count] is the end of the last band
// and must equal the transform length, 1024 lines for long blocks and 128 for short ones. The
// 44100 Hz case passes block type 1 and still expects the 1024-line layout.
TEST(PsyConfig, BandLayouts) {
    struct layoutCase {
        int32_t sampleRate;
        int32_t blockType;
        int32_t count;
        int32_t lastOffset;
    };
    const layoutCase cases[] = {
        {22050, 0, 47, 1024}, {22050, PSY_BLOCK_SHORT, 15, 128}, {44100, 1, 49, 1024}, {48000, PSY_BLOCK_SHORT, 14, 128},
    };
    for (const layoutCase& c : cases) {
        // 65 entries leave room for 64 bands plus the closing offset. The array is zeroed for each
        // case, so a layout that was not written would show up as a last offset of 0.
        int32_t offsets[65] = {};
        int32_t count = 0;
        ASSERT_EQ(0, psyBandOffsets(c.sampleRate, c.blockType, offsets, &count));
        EXPECT_EQ(c.count, count);
        EXPECT_EQ(0, offsets[0]);
        EXPECT_EQ(c.lastOffset, offsets[count]);
    }
    int32_t offsets[65];
    int32_t count = 0;
    // 22000 is close to 22050 but has no layout: the rate must match exactly and is not rounded to
    // a neighbour. psyTuningInit has to pass the same failure on, since its band tables depend on
    // the offsets.
    EXPECT_EQ(1, psyBandOffsets(22000, 0, offsets, &count));
    psyTuning t;
    EXPECT_EQ(1, psyTuningInit(24000, 24000, 22000, 8000, 8000, 1, 8000, 0, 0, 0, &t));
}

// A request is used only as a whole. When any of its values is 0 the table decides for each
// element, so {14000, 0} gives 8500 twice, while {14000, 12000} is returned unchanged although
// both exceed 11025, half of 22050. The limit to half the rate thus applies to table values and
// not to requested ones.
TEST(PsyConfig, BandwidthSelection) {
    struct bandwidthCase {
        int32_t streamBitRate;
        int32_t channels;
        int32_t sampleRate;
        std::vector<float> requested;  // two per element
        int32_t result;
        std::vector<float> expected;
    };
    const bandwidthCase cases[] = {
        {48000, 2, 22050, {0, 0, 0, 0}, 0, {8500, 8500, 8500, 8500}},
        {40000, 1, 44100, {0, 0}, 0, {12400, 12400}},
        {11999, 1, 22050, {0, 0}, 0, {3800, 3800}},
        {192000, 1, 22050, {0, 0}, 0, {11025, 11025}},          // limited to half the rate
        {400000, 2, 22050, {0, 0}, 1, {0, 0}},                   // off the table
        {48000, 2, 22050, {14000, 0}, 0, {8500, 8500}},          // one missing: the table
        {48000, 2, 22050, {14000, 12000}, 0, {14000, 12000}},    // all set: unchanged, unlimited
    };
    for (const bandwidthCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.streamBitRate << " " << c.channels);
        // Prefilled with -1, a value no case expects. The case off the table expects zeros, which
        // proves that the failing call still writes its outputs instead of leaving them as they
        // were.
        std::vector<float> out(c.requested.size(), -1.0f);
        // Four requested values therefore mean two elements and two values mean one. The output
        // has the same layout and size.
        const int32_t elements = static_cast<int32_t>(c.requested.size() / 2);
        EXPECT_EQ(c.result, bandwidthSelect(out.data(), c.requested.data(), elements, c.streamBitRate,
                                            c.sampleRate, c.channels));
        EXPECT_EQ(c.expected, out);
    }
}

// The option takes effect when the option word is 1, at 16000 Hz and with a core rate up to 12000:
// one bit/s more, or a sample rate of 22050, gives 0 lines. A long line at 16000 Hz is 8000 / 1024
// = 7.8125 Hz wide, so 12 lines cover 93.75 Hz. A short line is 62.5 Hz wide, which leaves a
// single line for about the same range.
TEST(PsyConfig, HighPassOption) {
    struct highPassCase {
        int32_t optionWord;
        int32_t coreRate;
        int32_t sampleRate;
        int32_t longLines;
        int32_t shortLines;
    };
    const highPassCase cases[] = {
        {1, 12000, 16000, 12, 1}, {0, 12000, 16000, 0, 0}, {1, 12001, 16000, 0, 0}, {1, 12000, 22050, 0, 0},
    };
    for (const highPassCase& c : cases) {
        psyTuning longT;
        psyTuning shortT;
        ASSERT_EQ(0, psyTuningInit(c.coreRate, c.coreRate, c.sampleRate, 5000, 5000, 1, 5000, 0, 0, c.optionWord,
                                   &longT));
        ASSERT_EQ(0, psyTuningInit(c.coreRate, c.coreRate, c.sampleRate, 5000, 5000, 1, 5000, PSY_BLOCK_SHORT, 0,
                                   c.optionWord, &shortT));
        EXPECT_EQ(c.longLines, longT.highpassLines);
        EXPECT_EQ(c.shortLines, shortT.highpassLines);
    }
}

TEST(PsyConfig, LimitsAndMinimumSnr) {
    for (int32_t blockType : {0, PSY_BLOCK_SHORT}) {
        SCOPED_TRACE(blockType);
        psyTuning t;
        ASSERT_EQ(0, psyTuningInit(24000, 40000, 22050, 6000, 9000, 2, 10000, blockType, 0, 0, &t));
        const int32_t lines = blockType == PSY_BLOCK_SHORT ? 128 : 1024;
        // The cast truncates, so the line a bandwidth falls into is itself the first one outside
        // the limit.
        EXPECT_EQ(static_cast<int32_t>(lines * 2 * 6000.0 / 22050), t.coreBandwidthLine);
        EXPECT_EQ(static_cast<int32_t>(lines * 2 * 10000.0 / 22050), t.lowpassLine);
        // The order of the three limits holds because 6000, 9000 and 10000 Hz rise. The first
        // comparison is strict because at least one band start lies between 6000 and 9000 Hz in
        // both layouts: 40 against 45 long bands, 12 against 14 short ones.
        EXPECT_LT(t.bandsBelowCoreLimit, t.bandsBelowEnhLimit);
        EXPECT_LE(t.bandsBelowEnhLimit, t.bandsBelowLowpass);
        // The counted bands start below their line and the next does not.
        EXPECT_LT(t.swbOffset[t.bandsBelowCoreLimit - 1], t.coreBandwidthLine);
        // Reading at the count itself stays in range, as swbOffset holds one entry more than there
        // are bands.
        EXPECT_GE(t.swbOffset[t.bandsBelowCoreLimit], t.coreBandwidthLine);
        for (int32_t m = 0; m < t.bandCount; ++m) {
            const float core = t.bandMinSnrCore[m];
            const float enh = t.bandMinSnrEnh[m];
            if (m < t.bandsBelowCoreLimit) {
                // These are the bounds that the minimum SNR is clamped to. Above the stream's own
                // limit the value is exactly 0, so a positive entry also marks a band that the
                // stream carries.
                EXPECT_TRUE(core >= 0.003f && core <= 0.8f) << m;
            } else {
                EXPECT_EQ(0.0f, core) << m;
            }
            // One comparison checks both directions: positive up to the enhanced limit and not
            // positive from there on.
            EXPECT_EQ(m < t.bandsBelowEnhLimit, enh > 0.0f) << m;
        }
        // Bark values rise to at most 24; spreading is 0 at the ends and below 1 within.
        for (int32_t i = 1; i < t.bandCount; ++i) {
            // The strict rise relies on the cap at 24 not being reached. At 22050 Hz the top edge,
            // 11025 Hz, is about 22.6 Bark, so no two bands are flattened to the same value here.
            EXPECT_GT(t.bandBark[i], t.bandBark[i - 1]);
            EXPECT_LT(t.spreadThrUp[i], 1.0f);
        }
        EXPECT_LE(t.bandBark[t.bandCount - 1], 24.0f);
        // Spreading upwards into a band comes from the band beneath it, and the first band has
        // none. Spreading downwards comes from the band above, which the last band lacks.
        EXPECT_EQ(0.0f, t.spreadThrUp[0]);
        EXPECT_EQ(0.0f, t.spreadNrgDown[t.bandCount - 1]);
    }
}

TEST(PsyConfig, BarkScale) {
    EXPECT_EQ(0.0f, psyBark(0.0f));
    const double f = 1000.0;
    const double a = std::atan(f / 7500.0);
    // 13.3 * atan(0.76) is about 8.643 and 3.5 * atan(0.1333)^2 about 0.061, so 1000 Hz lies near
    // 8.7 Bark.
    EXPECT_NEAR(13.3 * std::atan(0.00076 * f) + 3.5 * a * a, psyBark(1000.0f), 1e-5);
}

// The configuration tables from their definitions, in double precision on the standard's
// band offsets: the Bark scale (rounded to single precision, as the model rounds it),
// the threshold in quiet by whole Bark, spreading slopes in dB per Bark and the minimum
// SNR that the perceptual entropy of a bit rate allows.
struct referenceTables {
    std::vector<double> bark, quiet, thrUp, thrDown, nrgUp, nrgDown, minSnrCore, minSnrEnh;
    // Counts of the bands that start below each stream's bandwidth line; from there on the minimum
    // SNRs stay 0.
    size_t coreBands = 0, enhBands = 0;
};

// The arctangent and the result are both rounded to float. Later steps take differences of
// neighbouring Bark values and use them in exponents, where the rounding of the two operands
// weighs more than in the values themselves.
float barkOf(double frequency) {
    const auto a = static_cast<double>(static_cast<float>(std::atan(frequency / 7500.0)));
    return static_cast<float>(13.3 * std::atan(0.00076 * frequency) + 3.5 * a * a);
}

// Rates are bit/s per channel and bandwidths are in Hz. The offsets include the closing one, so
// there is one band fewer than offsets. The Bark values come first, since the threshold in quiet
// and the slopes read a band's neighbours.
referenceTables referenceFor(double sampleRate, bool isShort, const std::vector<int32_t>& offsets, double coreRate,
                             double totalRate, double coreBandwidth, double enhBandwidth) {
    // One level for each whole Bark from 0 to 24. Indexes are truncated Bark values, so they must
    // stay below 25.
    static const double quietDb[25] = {15, 10, 7, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 10, 20, 30};
    const size_t bands = offsets.size() - 1;
    const double lines = isShort ? 128 : 1024;
    // Width of one spectral line in Hz, at 22050 Hz about 10.77 for long blocks and 86.1 for short
    // ones.
    const double lineHz = sampleRate / 2 / lines;
    referenceTables r;
    for (size_t i = 0; i < bands; ++i) {
        // The band's position is the mean of its edges' Bark values and not the Bark value of its
        // middle frequency, which differs because the scale is not linear.
        const float mean = (barkOf(offsets[i] * lineHz) + barkOf(offsets[i + 1] * lineHz)) / 2.0f;
        // The cap keeps the truncated index into quietDb at 24 or less.
        r.bark.push_back(std::min(24.0, static_cast<double>(mean)));
    }
    for (size_t i = 0; i < bands; ++i) {
        // The lower end is half way to the band beneath; the first band uses half its own value
        // instead. The upper end mirrors this, except that the last band ends at its own value.
        const double low = i == 0 ? r.bark[0] / 2 : (r.bark[i - 1] + r.bark[i]) / 2;
        const double high = i == bands - 1 ? r.bark[i] : (r.bark[i] + r.bark[i + 1]) / 2;
        // The lower of the two levels wins, so a band reaching from Bark 0.8 to 1.3 takes 10 dB
        // and not 15. Whole Barks strictly between the two ends are not looked at.
        const double level = std::min(quietDb[static_cast<int>(low)], quietDb[static_cast<int>(high)]);
        // The level is turned from dB into a power ratio and multiplied by the number of lines, so
        // the threshold is an energy for the whole band and grows with its width.
        r.quiet.push_back(std::pow(10.0, (level - 20) / 10) * 16887.8 * (offsets[i + 1] - offsets[i]) / 1073741824.0);
    }
    // Only the upward slope of energy depends on the rate. Long blocks switch from 15 to 20 dB per
    // Bark at a core rate of 22001, while short blocks stay at 15.
    const double up = isShort || coreRate < 22001 ? 15 : 20;
    const double down = isShort ? 20 : 30;
    // Starting from 0 matters: the loop below does not write the upward factor of the first band
    // or the downward factor of the last one.
    r.thrUp = r.thrDown = r.nrgUp = r.nrgDown = std::vector<double>(bands, 0.0);
    for (size_t i = 1; i < bands; ++i) {
        // Each step between two bands fills both directions, upwards at the higher band and
        // downwards at the lower. With 0.5 Bark between them a 15 dB slope gives 10^-0.75, about
        // 0.178, and a 30 dB slope 10^-1.5, about 0.032.
        const double delta = r.bark[i] - r.bark[i - 1];
        r.thrUp[i] = std::pow(10.0, -1.5 * delta);
        r.thrDown[i - 1] = std::pow(10.0, -3.0 * delta);
        r.nrgUp[i] = std::pow(10.0, -up / 10 * delta);
        r.nrgDown[i - 1] = std::pow(10.0, -down / 10 * delta);
    }
    const auto bandsBelow = [&](double bandwidth) {
        const auto line = static_cast<int32_t>(lines * 2 * bandwidth / sampleRate);
        size_t n = 0;
        while (n < bands && offsets[n] < line) ++n;
        return n;
    };
    const auto minSnr = [&](double rate, size_t limit) {
        std::vector<double> snr(bands, 0.0);
        // Perceptual entropy the rate allows for one transform. 24000 bit/s at 22050 Hz gives
        // about 1315 for a long block; a short block has an eighth of the lines and gets half as
        // much again, about 247.
        const double pe = 1.18 * rate * lines / sampleRate * (isShort ? 1.5 : 1.0);
        // The share of the 25 Bark that the stream covers. A narrower stream has a smaller factor,
        // so each of its bands is granted more. A limit of 0 would make this 0, but the loop that
        // divides by it would then not run.
        const double barkFactor = barkOf(offsets[limit] * lineHz) / 25.0;
        for (size_t m = 0; m < limit; ++m) {
            const double barkWidth = barkOf(offsets[m + 1] * lineHz) - barkOf(offsets[m] * lineHz);
            // For the first long band at 22050 Hz, 4 lines and 0.435 Bark wide, with the core
            // limit of 37 bands: the exponent is about 4.59, x about 22.5 and the result about
            // 0.044.
            const double x = std::pow(2.0, pe * 0.024 / barkFactor * barkWidth / (offsets[m + 1] - offsets[m])) - 1.5;
            // The result is a reciprocal, so more bits mean a smaller number. Taking 1 for x up to
            // 1 keeps a zero or negative x out of the division, and the outer limits then turn
            // that 1 into 0.8 and hold very small values at 0.003.
            snr[m] = std::max(std::min(x > 1 ? 1 / x : 1.0, 0.8), 0.003);
        }
        return snr;
    };
    // The limits have to be known first, because each stream's minimum SNRs are scaled by the Bark
    // range up to its own limit.
    r.coreBands = bandsBelow(coreBandwidth);
    r.enhBands = bandsBelow(enhBandwidth);
    r.minSnrCore = minSnr(coreRate, r.coreBands);
    r.minSnrEnh = minSnr(totalRate, r.enhBands);
    return r;
}

TEST(PsyConfig, TablesFollowTheirDefinitionsOnTheStandardsBands) {
    // Core 24000 and total 40000 bit/s per channel, 5000 / 7000 Hz: long blocks spread
    // energy upwards at 20 dB per Bark.
    struct tableCase {
        int32_t sampleRate;
        int32_t blockType;
        std::vector<int32_t> offsets;  // the standard's scalefactor band offsets
    };
    const tableCase cases[] = {
        {16000, 0, {0,   8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  100, 112, 124,
                    136, 148, 160, 172, 184, 196, 212, 228, 244, 260, 280, 300, 320, 344, 368,
                    396, 424, 456, 492, 532, 572, 616, 664, 716, 772, 832, 896, 960, 1024}},
        {16000, PSY_BLOCK_SHORT, {0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 60, 72, 88, 108, 128}},
        {22050, 0, {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  52,  60,  68,  76,
                    84,  92,  100, 108, 116, 124, 136, 148, 160, 172, 188, 204, 220, 240, 260, 284,
                    308, 336, 364, 396, 432, 468, 508, 552, 600, 652, 704, 768, 832, 896, 960, 1024}},
        {22050, PSY_BLOCK_SHORT, {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 64, 76, 92, 108, 128}},
        {44100, 0, {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  88,
                    96,  108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448,
                    480, 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024}},
        {44100, PSY_BLOCK_SHORT, {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128}},
    };
    // The tolerance is relative, so an expected 0 demands an exact 0. This covers the spreading
    // factors at the two ends and the minimum SNRs above the limits.
    const auto near = [](double expected, float got) { return std::abs(got - expected) <= 1e-4 * std::abs(expected); };
    for (const tableCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " " << c.blockType);
        psyTuning t;
        ASSERT_EQ(0, psyTuningInit(24000, 40000, c.sampleRate, 5000, 7000, 2, 7000, c.blockType, 0, 0, &t));
        // Fatal on a mismatch, because the loops below index both tables by this size.
        ASSERT_EQ(static_cast<size_t>(t.bandCount) + 1, c.offsets.size());
        for (size_t i = 0; i < c.offsets.size(); ++i) ASSERT_EQ(c.offsets[i], t.swbOffset[i]) << i;
        const referenceTables r = referenceFor(c.sampleRate, c.blockType == PSY_BLOCK_SHORT, c.offsets, 24000, 40000,
                                               5000, 7000);
        // Checked ahead of the SNR tables: a limit that is off by one would change each SNR of the
        // stream through the Bark factor, not just the band at the limit.
        ASSERT_EQ(r.coreBands, static_cast<size_t>(t.bandsBelowCoreLimit));
        ASSERT_EQ(r.enhBands, static_cast<size_t>(t.bandsBelowEnhLimit));
        for (size_t i = 0; i < r.bark.size(); ++i) {
            EXPECT_TRUE(near(r.bark[i], t.bandBark[i])) << "bark " << i << ": " << t.bandBark[i];
            EXPECT_TRUE(near(r.quiet[i], t.bandQuietThreshold[i])) << "quiet " << i << ": " << t.bandQuietThreshold[i];
            EXPECT_TRUE(near(r.thrUp[i], t.spreadThrUp[i])) << "thrUp " << i;
            EXPECT_TRUE(near(r.thrDown[i], t.spreadThrDown[i])) << "thrDown " << i;
            EXPECT_TRUE(near(r.nrgUp[i], t.spreadNrgUp[i])) << "nrgUp " << i;
            EXPECT_TRUE(near(r.nrgDown[i], t.spreadNrgDown[i])) << "nrgDown " << i;
            EXPECT_TRUE(near(r.minSnrCore[i], t.bandMinSnrCore[i])) << "core SNR " << i << ": " << t.bandMinSnrCore[i];
            EXPECT_TRUE(near(r.minSnrEnh[i], t.bandMinSnrEnh[i])) << "enhanced SNR " << i << ": " << t.bandMinSnrEnh[i];
        }
    }
    // By hand: the first band at 22050 Hz long is 4 lines below Bark 1, so 15 dB in quiet.
    psyTuning t;
    ASSERT_EQ(0, psyTuningInit(24000, 40000, 22050, 5000, 7000, 2, 7000, 0, 0, 0, &t));
    // Both ends of the band truncate to Bark 0, so the level is 15 dB and the exponent (15 - 20) /
    // 10 = -0.5. The value is about 1.99e-5.
    EXPECT_NEAR(std::pow(10.0, -0.5) * 16887.8 * 4 / 1073741824.0, t.bandQuietThreshold[0], 1e-11);
}

TEST(PsyConfig, BandEdgesAround) {
    struct edgeCase {
        float frequency;
        psyBandEdges longEdges;
        psyBandEdges shortEdges;
    };
    const double hzPerLine = 11025.0 / 1024;
    const double hzPerShortLine = 11025.0 / 128;
    auto at = [](double perLine, int32_t line) { return static_cast<float>(perLine * line); };
    const edgeCase cases[] = {
        {1000.0f, {at(hzPerLine, 100), at(hzPerLine, 92), at(hzPerLine, 108)},
         {at(hzPerShortLine, 12), at(hzPerShortLine, 8), at(hzPerShortLine, 16)}},
        {0.0f, {at(hzPerLine, 4), 0.0f, at(hzPerLine, 8)}, {at(hzPerShortLine, 4), 0.0f, at(hzPerShortLine, 8)}},
        {20000.0f, {11025.0f, 11025.0f, 11025.0f}, {11025.0f, 11025.0f, 11025.0f}},
    };
    for (const edgeCase& c : cases) {
        SCOPED_TRACE(c.frequency);
        psyBandEdges longEdges{};
        psyBandEdges shortEdges{};
        ASSERT_EQ(0, bandEdgesAround(22050, c.frequency, &longEdges, &shortEdges));
        EXPECT_NEAR(c.longEdges.at, longEdges.at, 0.01f);
        EXPECT_NEAR(c.longEdges.below, longEdges.below, 0.01f);
        EXPECT_NEAR(c.longEdges.above, longEdges.above, 0.01f);
        EXPECT_NEAR(c.shortEdges.at, shortEdges.at, 0.01f);
        EXPECT_NEAR(c.shortEdges.below, shortEdges.below, 0.01f);
        EXPECT_NEAR(c.shortEdges.above, shortEdges.above, 0.01f);
    }
    psyBandEdges e{};
    EXPECT_EQ(1, bandEdgesAround(22000, 1000.0f, &e, &e));
}

// The model of one element at 22050 Hz with both its channels.
struct elementRig {
    std::unique_ptr<psyModel> model = std::make_unique<psyModel>();
    std::unique_ptr<psyChannelWork> channel[2] = {std::make_unique<psyChannelWork>(),
                                                  std::make_unique<psyChannelWork>()};
    coreBandwidthControl control{};
    elementRig() {
        model->channel[0] = channel[0].get();
        model->channel[1] = channel[1].get();
        model->bandwidthControl = &control;
    }
};

// The core rate that picks the energy slope is what remains after the parametric parts: 24000 -
// 2500 = 21500 falls below 22001 with SBR, and 26000 - 4500 = 21500 does with parametric stereo
// too. Letting the bandwidth follow the perceptual entropy needs both the switch and SBR.
TEST(PsyConfig, ElementSetUp) {
    const float allowed[3] = {4000, 5000, 6000};
    const int32_t allowedCount = 3;
    const psyDynamicBandwidth off{0, 3000, allowed, &allowedCount};
    const psyDynamicBandwidth on{1, 3000, allowed, &allowedCount};
    struct setUpCase {
        const char* name;
        int32_t coreRate;
        int32_t sbrActive;
        int32_t parametricStereo;
        float bandwidth;
        const psyDynamicBandwidth* dynamic;
        int32_t result;
        int32_t followsPe;
        bool nrgUpAsThrUp;  // energy spreads upwards at 15 dB/Bark: core rate below 22001
    };
    const setUpCase cases[] = {
        {"no settings", 30000, 1, 0, 5000, nullptr, 0, 0, false},
        {"settings switched off", 30000, 1, 0, 5000, &off, 0, 0, false},
        {"switched on without SBR", 18000, 0, 0, 5000, &on, 0, 0, true},
        {"switched on with SBR", 18000, 1, 0, 5000, &on, 0, 1, true},
        {"SBR takes 2500 bit/s", 24000, 1, 0, 5000, nullptr, 0, 0, true},
        {"all of it without SBR", 24000, 0, 0, 5000, nullptr, 0, 0, false},
        {"parametric stereo 2000 more", 26000, 1, 1, 5000, nullptr, 0, 0, true},
        {"without parametric stereo", 26000, 1, 0, 5000, nullptr, 0, 0, false},
        {"bandwidth above half the rate", 24000, 0, 0, 11100, nullptr, 1, 0, false},
    };
    for (const setUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        elementRig rig;
        const psyStreamLayout layout{1, {{1, 0, c.coreRate, 0}, {}}, c.coreRate};
        float bandwidths[1][4] = {{c.bandwidth, c.bandwidth, 0, 0}};
        ASSERT_EQ(c.result, psyElementInit(rig.model.get(), 22050, &layout, 3, bandwidths, c.sbrActive, 0, 0,
                                           c.dynamic, 1, 0, c.parametricStereo));
        EXPECT_EQ(c.followsPe, rig.model->bandwidthFollowsPe);
        // The tables are not examined after a failed set-up; the flag above is still expected to
        // be 0.
        if (c.result != 0) continue;
        const psyTuning& longT = rig.model->config[0][0];
        // The threshold slope is 15 dB per Bark throughout, so equality shows that energy uses 15
        // as well. Band 1 is the first usable one, since band 0 is 0 in both tables.
        EXPECT_EQ(c.nrgUpAsThrUp, longT.spreadNrgUp[1] == longT.spreadThrUp[1]);
        EXPECT_EQ(1, longT.tnsChannel.active);
        EXPECT_EQ(0, rig.model->config[0][1].tnsMid.active);
        // Set-up starts the pre-echo memory at the threshold in quiet, so the first frame has a
        // defined predecessor.
        EXPECT_EQ(longT.bandQuietThreshold[5], rig.channel[0]->prevThreshold[5]);
    }
}

// For long and short blocks at 22050 Hz, 9000 Hz counts 45 and 14 bands. A core of 3000 Hz counts
// 31 and 8, leaving 14 and 6 bands; 5000 Hz counts 37 and 11, leaving 8 and 3; 8500 Hz counts 44
// and 14, leaving 1 and 0. A filter needs 4.
TEST(PsyConfig, MonoCoreTnsAboveTheCoreBand) {
    struct monoCoreCase {
        float coreBandwidth;
        float enhBandwidth;
        int32_t channelFilters[2];  // long, short: 0 when fewer than 4 bands lie between the limits
    };
    const monoCoreCase cases[] = {{3000, 9000, {1, 1}}, {5000, 9000, {1, 0}}, {8500, 9000, {0, 0}}};
    for (const monoCoreCase& c : cases) {
        SCOPED_TRACE(c.coreBandwidth);
        elementRig rig;
        const psyStreamLayout layouts[2] = {{1, {{1, 0, 32000, 0}, {}}, 32000}, {1, {{2, 0, 16000, 1}, {}}, 16000}};
        float bandwidths[2][4] = {{c.coreBandwidth, c.coreBandwidth, 0, 0}, {c.enhBandwidth, c.enhBandwidth, 0, 0}};
        ASSERT_EQ(0, psyElementInit(rig.model.get(), 22050, layouts, 3, bandwidths, 1, 0, 0, nullptr, 2, 1, 0));
        for (int32_t type = 0; type < 2; ++type) {
            const psyTuning& t = rig.model->config[0][type];
            EXPECT_EQ(1, t.tnsMid.active);
            EXPECT_EQ(0, t.tnsMid.adaptiveStart);
            // The filter on the mid signal ends no later than the core limit, and the channel
            // filters start exactly there, so the two ranges do not overlap.
            EXPECT_LE(t.tnsMid.maxBand, t.bandsBelowCoreLimit);
            EXPECT_EQ(t.bandsBelowCoreLimit, t.tnsChannel.startBand);
            EXPECT_EQ(t.bandsBelowCoreLimit, t.tnsChannel.analysisStartBand);
            EXPECT_EQ(t.swbOffset[t.bandsBelowCoreLimit], t.tnsChannel.startLine);
            // The start positions above are set even when too few bands remain and the filter
            // itself is inactive.
            EXPECT_EQ(c.channelFilters[type], t.tnsChannel.active);
        }
        EXPECT_EQ(0, rig.model->bandwidthFollowsPe);
    }
}

}  // namespace
