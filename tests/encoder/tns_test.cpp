// Temporal noise shaping: the parameter sets, detection on a tone and on a click, the
// coefficient quantiser with its order cut, the pair synchronisation, and filtering undone
// by a decoder-side inverse written from the ISO/IEC 14496-3 formulas.
#include "encoder/tns/tns.h"

#include "encoder/filterbank/mdctFilterbank.h"
#include "encoder/psy/psyModel.h"
#include "isoTns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <random>
#include <vector>

namespace {

const double pi = 3.14159265358979323846;

// One tuning for each block type, each with its TNS configuration inside, in tnsChannel.
struct layoutPair {
    psyTuning longT;
    psyTuning shortT;
};

// Mono at 22050 Hz, 24000 bit/s, 10 kHz bandwidth, TNS on for both block types.
const layoutPair& layouts() {
    // Built once at first use and shared as const. A test that needs other settings changes a
    // copy.
    static const layoutPair pair = [] {
        layoutPair p{};
        psyTuningInit(24000, 24000, 22050, 10000, 10000, 1, 10000, 0, 0, 0, &p.longT);
        psyTuningInit(24000, 24000, 22050, 10000, 10000, 1, 10000, PSY_BLOCK_SHORT, 0, 0, &p.shortT);
        // Has to follow psyTuningInit, because it reads the band layout of the same tuning that it
        // writes its configuration into. The -1 sets no band limit and the final 1 enables TNS.
        tnsConfigInit(24000, 22050, 1, 0, &p.longT.tnsChannel, p.longT, -1, 1);
        tnsConfigInit(24000, 22050, 1, PSY_BLOCK_SHORT, &p.shortT.tnsChannel, p.shortT, -1, 1);
        return p;
    }();
    return pair;
}

// Doubled MDCT of `length` samples (2048 long, 256 short) holding a click, or a steady
// tone over a faint noise floor.
std::vector<float> spectrumOf(int32_t sequence, bool click) {
    const int32_t length = sequence == EIGHT_SHORT ? 256 : 2048;
    std::vector<float> input(static_cast<size_t>(length), 0.0f);
    if (click) {
        // Sample 1280 of 2048, or 160 of 256: a single instant, whose spectrum is spread over all
        // lines and is well predicted from line to line.
        input[static_cast<size_t>(length * 5 / 8)] = 3000.0f;
    } else {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        for (int32_t n = 0; n < length; ++n) {
            input[static_cast<size_t>(n)] =
                static_cast<float>(3000.0 * std::sin(2 * pi * 400.5 * n / length)) + noise(rng);
        }
    }
    std::vector<float> spectrum(static_cast<size_t>(length / 2));
    mdctTransform(input.data(), spectrum.data(), sequence);
    for (float& x : spectrum) x *= 2.0f;
    return spectrum;
}

// The vector has room for more bands than any layout here uses, and those left over stay 0. The
// total is wanted by the call but not by the tests.
std::vector<float> energiesOf(const std::vector<float>& spectrum, const psyTuning& t) {
    std::vector<float> energy(128, 0.0f);
    float total = 0.0f;
    psyBandPower(spectrum.data(), t.swbOffset, t.bandsBelowLowpass, energy.data(), &total);
    return energy;
}

TEST(Tns, ParameterSets) {
    struct configCase {
        int32_t bitRate;
        int32_t channels;
        int32_t blockType;
        // With 1 the call refuses the combination, and the columns that follow are not looked at.
        int32_t result;
        float gainThreshold;
        int32_t analysisStartFreq;
        int32_t thresholdMode;
        float lagWidth;
    };
    // The rows sit on the edges of the rate classes and of the accepted range: 3999 and 320001
    // bit/s are refused, and so are three channels. The rate is taken per channel, over two
    // channels at most.
    const configCase cases[] = {
        {24000, 1, 0, 0, 1.41f, 2500, 1, 0.5f},
        {11000, 1, PSY_BLOCK_SHORT, 0, 1.2f, 2500, 1, 0.6f},
        {11001, 1, 0, 0, 1.2f, 2000, 1, 0.6f},
        {40000, 2, 0, 0, 1.41f, 2500, 1, 0.6f},       // 20000 per channel
        {22000, 2, 0, 0, 1.2f, 1800, 1, 0.6f},
        {64000, 2, PSY_BLOCK_SHORT, 0, 1.41f, 3750, 3, 0.3f},
        {64000, 4, 0, 0, 1.41f, 2500, 3, 0.5f},       // rate per channel over at most two
        {100000, 1, PSY_BLOCK_SHORT, 0, 1.41f, 3750, 3, 0.1f},
        {3999, 1, 0, 1, 0, 0, 0, 0},
        {320001, 1, 0, 1, 0, 0, 0, 0},
        {48000, 3, 0, 1, 0, 0, 0, 0},
    };
    const psyTuning& t = layouts().longT;
    for (const configCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bitRate << " " << c.channels << " " << c.blockType);
        // The configuration must be made with the layout of its own block type, since its lines
        // are read from that layout's band offsets.
        const psyTuning& layout = c.blockType == PSY_BLOCK_SHORT ? layouts().shortT : t;
        tnsConfig config;
        ASSERT_EQ(c.result, tnsConfigInit(c.bitRate, 22050, c.channels, c.blockType, &config, layout, -1, 1));
        if (c.result != 0) continue;
        EXPECT_EQ(c.gainThreshold, config.params.gainThreshold);
        EXPECT_EQ(c.analysisStartFreq, config.params.analysisStartFreq);
        EXPECT_EQ(c.thresholdMode, config.params.thresholdMode);
        EXPECT_EQ(c.lagWidth, config.params.lagWidth);
        const bool isShort = c.blockType == PSY_BLOCK_SHORT;
        EXPECT_EQ(isShort ? 5 : 12, config.lpcOrder);
        EXPECT_EQ(isShort ? 3 : 4, config.coefBits);
        EXPECT_EQ(isShort ? 14 : 46, config.maxBand);
        // The line limit must be the edge of the band limit in the same table, or filtering would
        // end inside a band.
        EXPECT_EQ(layout.swbOffset[config.maxBand], config.maxLine);
        EXPECT_EQ(1, config.active);
    }
    // The enable bit alone switches TNS off; a band limit caps maxBand.
    tnsConfig config;
    // Band limit 20 with the enable bit off: the configuration is still filled in and its limits
    // are valid although it is not active.
    ASSERT_EQ(0, tnsConfigInit(24000, 22050, 1, 0, &config, t, 20, 0));
    EXPECT_EQ(0, config.active);
    EXPECT_EQ(20, config.maxBand);
    EXPECT_LE(config.analysisStopBand, 20);
}

TEST(Tns, LagWindowAndBandOfFrequency) {
    float w[21];
    tnsLagWindow(w, 21, 22050.0f, 1024, 0.5f);
    // The window is a Gaussian taken half a step late, at i + 0.5. Here c is about 0.0338, so the
    // window falls from 0.9999 at i = 0 to about 0.79 at i = 20.
    const double c = 22050.0 * pi * 0.001 * 0.5 / 1024;
    for (int32_t i = 0; i < 21; ++i) {
        EXPECT_NEAR(std::exp(-0.5 * std::pow(c * (i + 0.5), 2)), w[i], 1e-6) << i;
    }
    // 1275 Hz lies at line 118.4 of 22050 Hz long blocks: the band edge nearest line 118.
    const tnsConfig& config = layouts().longT.tnsChannel;
    const int32_t* offsets = layouts().longT.swbOffset;
    const int32_t line = 118;
    auto nearer = [&](int32_t a, int32_t b) { return std::abs(a - line) < std::abs(b - line); };
    // Takes the lower band when two edges lie equally near, as min_element returns the first.
    const int32_t nearest = static_cast<int32_t>(std::min_element(offsets, offsets + 48, nearer) - offsets);
    EXPECT_EQ(nearest, config.startBand);
    EXPECT_EQ(offsets[config.startBand], config.startLine);
}

TEST(Tns, DetectionOfToneAndClick) {
    struct detectCase {
        const char* name;
        int32_t sequence;
        bool click;
        int32_t filtered;
    };
    const detectCase cases[] = {
        {"long tone", ONLY_LONG, false, 0},
        {"long click", ONLY_LONG, true, 1},
        {"short click", EIGHT_SHORT, true, 1},
    };
    for (const detectCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool isShort = c.sequence == EIGHT_SHORT;
        const psyTuning& layout = isShort ? layouts().shortT : layouts().longT;
        const tnsConfig& config = layout.tnsChannel;
        std::vector<float> spectrum = spectrumOf(c.sequence, c.click);
        // Kept because tnsApply filters the spectrum in place.
        const std::vector<float> original = spectrum;
        const std::vector<float> energy = energiesOf(spectrum, layout);
        tnsWork work{};
        tnsResult result{};
        std::vector<float> scratch(1024);
        // Window 3 for short blocks, so that a result stored under the wrong window shows up in
        // the loop over all eight.
        const int32_t w = isShort ? 3 : 0;
        // Detection has to run first: it leaves the wanted flag and the coefficients in work, and
        // tnsApply then quantises them and filters.
        tnsDetect(config, &work, w, c.sequence, spectrum.data(), scratch.data(), layout, energy.data());
        EXPECT_EQ(c.filtered, work.window[w].filterWanted) << work.window[w].predictionGain;
        EXPECT_EQ(c.filtered, tnsApply(&result, &work, config, spectrum.data(), scratch.data(), layout, energy.data(),
                                       w, c.sequence, 1));
        for (int32_t x = 0; x < 8; ++x) {
            EXPECT_EQ(x == w ? c.filtered : 0, result.nFilt[x]) << x;
        }
        if (c.filtered == 0) {
            // Without a filter every line must keep its exact value, not just a close one.
            EXPECT_EQ(original, spectrum);
            continue;
        }
        EXPECT_EQ(isShort ? 3 : 4, result.coefRes[w]);
        EXPECT_GE(result.order[w], 1);
        EXPECT_LE(result.order[w], isShort ? 5 : 12);
        // Trailing zero coefficients are cut from the order, so the last one kept cannot be 0.
        EXPECT_NE(0, result.coef[w][result.order[w] - 1]);
        EXPECT_EQ(0, result.direction[w]);

        // The decoder's inverse over the filtered range restores the spectrum.
        const int32_t startBand = layout.bandCount - result.length[w];
        EXPECT_GE(startBand, config.startBand);
        // Long blocks are filtered no further than the lowpass line, short ones up to maxLine. The
        // inverse has to stop at the same line, or it would alter lines the encoder never touched.
        const int32_t end = isShort ? config.maxLine : std::min(config.maxLine, layout.lowpassLine);
        std::vector<double> restored(spectrum.begin(), spectrum.end());
        isoInverseFilter(result, w, restored, layout.swbOffset[startBand], end);
        // The line of largest magnitude with its sign, which is why the bound below takes its
        // absolute value.
        const float peak = *std::max_element(original.begin(), original.end(),
                                             [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        double worst = 0.0;
        for (size_t j = 0; j < original.size(); ++j) {
            worst = std::max(worst, std::fabs(restored[j] - original[j]));
        }
        EXPECT_LT(worst, 1e-5 * std::fabs(peak));
        // A filter that did nothing would pass the inverse check as well, so the spectrum must
        // have changed.
        EXPECT_NE(original, spectrum);
    }
}

TEST(Tns, QuantisationOrderCutAndCompression) {
    struct quantCase {
        const char* name;
        bool isShort;
        std::vector<float> parcor;
        int32_t order;
        int32_t coefCompress;
    };
    // Indices come from the arcsine, with steps of (pi / 2) / 7.5 for positive and (pi / 2) / 8.5
    // for negative values at 4 bits. So 0.85 gives 1.016 / 0.209 = 4.85, index 5, and -0.7 gives
    // -0.775 / 0.185 = -4.2, index -4. Compression drops one bit per coefficient, so all of them
    // must fit the smaller range. In the first case the 0.05 in the middle stays because 0.3
    // follows it.
    const quantCase cases[] = {
        {"cut after the last coefficient above 0.1", false, {0.9f, 0.5f, 0.05f, 0.3f, 0.05f}, 4, 0},
        {"indices within -4..3 compress", false, {-0.7f, 0.6f}, 2, 1},
        {"index -5 does not", false, {-0.75f, 0.6f}, 2, 0},
        {"index 5 does not", false, {0.85f}, 1, 0},
        {"a late small coefficient costs more than it gains", false, {0, 0, 0, 0, 0, 0.21f}, 0, 0},
        {"one order earlier it pays", false, {0, 0, 0, 0, 0.21f}, 5, 1},
        {"short windows: no penalty, 3 bits", true, {0.9f, 0.5f, 0.05f, 0.3f, 0.05f}, 4, 0},
        {"short indices within -2..1 compress", true, {0.5f, -0.4f}, 2, 1},
        {"short index 2 does not", true, {0.7f}, 1, 0},
    };
    for (const quantCase& c : cases) {
        SCOPED_TRACE(c.name);
        const psyTuning& layout = c.isShort ? layouts().shortT : layouts().longT;
        const int32_t sequence = c.isShort ? EIGHT_SHORT : ONLY_LONG;
        tnsWork work{};
        // Set by hand in place of tnsDetect, so that the quantiser sees exactly the listed
        // coefficients.
        work.window[0].filterWanted = 1;
        std::copy(c.parcor.begin(), c.parcor.end(), work.window[0].parcor);
        std::vector<float> spectrum(1024, 1.0f);
        std::vector<float> energy(128, 1e6f);
        std::vector<float> scratch(1024);
        tnsResult result{};
        EXPECT_EQ(c.order > 0 ? 1 : 0, tnsApply(&result, &work, layout.tnsChannel, spectrum.data(), scratch.data(),
                                                layout, energy.data(), 0, sequence, 1));
        EXPECT_EQ(c.order > 0 ? 1 : 0, result.nFilt[0]);
        EXPECT_EQ(c.order, result.order[0]);
        EXPECT_EQ(c.coefCompress, result.coefCompress[0]);
        for (int32_t i = 0; i < 20; ++i) {
            // The work keeps the decoder's value of each kept index, and zero beyond.
            const double expected = i < c.order ? isoInverseQuantise(result.coef[0][i], c.isShort ? 3 : 4) : 0.0;
            EXPECT_NEAR(expected, work.window[0].parcor[i], 1e-6) << i;
            // The nearest reconstruction on the angle scale.
            if (i < c.order) {
                const double angle = std::asin(static_cast<double>(c.parcor[static_cast<size_t>(i)]));
                for (int32_t other = -8; other < 8; ++other) {
                    // Skips what the index cannot hold: 4 bits reach from -8 to 7 and 3 bits from
                    // -4 to 3, one further on the negative side.
                    if (std::abs(other) >= (c.isShort ? 4 : 8) + (other < 0 ? 1 : 0)) continue;
                    // Distances are measured between arcsines, because the steps are even there
                    // and not in the coefficients themselves.
                    EXPECT_LE(std::fabs(std::asin(expected) - angle),
                              std::fabs(std::asin(isoInverseQuantise(other, c.isShort ? 3 : 4)) - angle) + 1e-6);
                }
            }
        }
    }
}

TEST(Tns, PairSynchronisation) {
    struct syncCase {
        float gainFirst;
        float gainSecond;
        int32_t wantFirst;
        int32_t wantSecond;
        bool shared;
        int32_t mismatch;
    };
    // Gains of 1.50 and 1.52 are near enough for the second channel to take over the first one's
    // flag and coefficients, even where it wanted no filter itself. At 1.5 and 1.8 it keeps its
    // own and the mismatch is flagged. With no filter wanted in either there is nothing to share
    // and no mismatch.
    const syncCase cases[] = {
        {1.50f, 1.52f, 1, 1, true, 0},
        {1.50f, 1.52f, 1, 0, true, 0},
        {1.5f, 1.8f, 1, 1, false, 1},
        {1.0f, 1.1f, 0, 0, false, 0},
    };
    for (const syncCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gainFirst << " " << c.gainSecond);
        tnsWork first{};
        tnsWork second{};
        first.window[2] = {c.wantFirst, {0.5f, -0.25f}, c.gainFirst};
        second.window[2] = {c.wantSecond, {0.1f, 0.2f}, c.gainSecond};
        // Only the second channel's work is written. Window 2 is the one compared, so the flags
        // must be read from there as well.
        tnsPairSync(&second, first, 12, 2);
        EXPECT_EQ(c.shared ? c.wantFirst : c.wantSecond, second.window[2].filterWanted);
        EXPECT_EQ(c.shared ? 0.5f : 0.1f, second.window[2].parcor[0]);
        EXPECT_EQ(c.mismatch, second.mismatchFlag);
    }
}

TEST(Tns, ThresholdFactors) {
    // A filter sets the factors around its start band; they scale thresholds only when a
    // filter is wanted.
    const psyTuning& layout = layouts().longT;
    tnsConfig config = layout.tnsChannel;
    config.params.thresholdMode = 3;
    // With a fixed start the filter begins at config.startBand, from which the expected ranges
    // below are worked out.
    config.adaptiveStart = 0;
    tnsWork work{};
    // The factors must start at 1, because bands outside the two ranges are expected to keep what
    // they had, and an empty work holds zeros.
    std::fill(std::begin(work.bandFactor), std::end(work.bandFactor), 1.0f);
    work.window[0].filterWanted = 1;
    work.window[0].parcor[0] = 0.9f;
    std::vector<float> spectrum(1024, 1.0f);
    std::vector<float> energy(128, 1.0f);
    std::vector<float> scratch(1024);
    tnsResult result{};
    ASSERT_EQ(1, tnsApply(&result, &work, config, spectrum.data(), scratch.data(), layout, energy.data(), 0,
                          ONLY_LONG, 1));
    for (int32_t b = 0; b < layout.bandCount; ++b) {
        // Thresholds drop to a quarter in the bands just below the filter and rise by 1.67 in
        // those it covers. The larger of the two lower ends keeps the second range from reaching
        // below the start band.
        const float expected = b >= config.lowFactorBand && b < config.startBand ? 0.25f
                               : b >= std::max(config.startBand, config.highFactorBand) && b < config.topBand ? 1.67f
                                                                                                             : 1.0f;
        EXPECT_EQ(expected, work.bandFactor[b]) << b;
    }
    std::vector<float> thresholds(128, 2.0f);
    // Called first with no filter wanted, since the second call scales the same array in place: 2
    // stays 2, then 2 * 0.25 = 0.5.
    tnsScaleThresholds(work.bandFactor, 0, thresholds.data(), layout.bandCount);
    EXPECT_EQ(2.0f, thresholds[static_cast<size_t>(config.lowFactorBand)]);
    tnsScaleThresholds(work.bandFactor, 1, thresholds.data(), layout.bandCount);
    EXPECT_EQ(0.5f, thresholds[static_cast<size_t>(config.lowFactorBand)]);
}

TEST(Tns, AdaptiveStartNeverBelowTheStartBand) {
    // A start band above the last band below the lowpass line: the adaptive search has
    // nothing to search, and no line below the start band may be touched.
    psyTuning layout = layouts().longT;
    tnsConfig config = layout.tnsChannel;
    config.startBand = 30;
    // Start band and start line describe the same place and have to be changed together.
    config.startLine = layout.swbOffset[30];
    // The lowpass now ends at band 20, ten bands below the start, so the range to filter is empty.
    layout.lowpassLine = layout.swbOffset[20];
    tnsWork work{};
    work.window[0].filterWanted = 1;
    work.window[0].parcor[0] = 0.9f;
    std::vector<float> spectrum(1024);
    // A pattern from -3 to 3 with a period of 7, uneven enough that filtering any stretch of it
    // would change a line.
    for (size_t j = 0; j < spectrum.size(); ++j) spectrum[j] = static_cast<float>(j % 7) - 3.0f;
    const std::vector<float> original = spectrum;
    std::vector<float> energy(128, 1.0f);
    std::vector<float> scratch(1024);
    tnsResult result{};
    tnsApply(&result, &work, config, spectrum.data(), scratch.data(), layout, energy.data(), 0, ONLY_LONG, 1);
    EXPECT_EQ(original, spectrum);
    // The length still counts from the unmoved start band 30, even though no line was filtered.
    EXPECT_EQ(layout.bandCount - 30, result.length[0]);
}

}  // namespace
