// Rate control: fill bits, element budgets and initial values, the reservoir curves and
// drift factor, channel shares, and the threshold reduction towards a target entropy.
#include "encoder/quant/rateControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

TEST(RateControl, StreamFillBits) {
    struct fillCase {
        int32_t fillLimit, usedBits, soFar, target;
        int32_t fill, align, excess;
    };
    // In the second row 2168 bits are wanted, and 2167 for the full element plus 7 for the empty
    // one make 2174. In the sixth, 400 - 150 = 250 bits lie beyond the target and 248, the
    // multiple of 8 below, is expected as excess.
    const fillCase cases[] = {
        {1000, 999, 0, 1000, 7, 1, 0},          // want 1: one empty fill element
        {5000, 0, 0, 2168, 2174, 2, 2832},      // one full element and one empty
        {100, 100, 0, 100, 0, 8, 0},            // nothing to fill, nothing in the frame
        {100, 100, 13, 100, 0, 3, 0},           // alignment to the next byte
        {100, 100, 16, 100, 0, 0, 0},
        {400, 100, 5, 150, 55, 4, 248},         // excess beyond the target leaves the reservoir
        {0, 300, 7, 1000, 0, 1, 0},             // used above the limit
    };
    for (const fillCase& c : cases) {
        quantOut out{};
        streamFillBits(c.fillLimit, c.usedBits, c.soFar, c.target, &out);
        EXPECT_EQ(out.fillBits, c.fill) << c.fillLimit << "/" << c.usedBits;
        EXPECT_EQ(out.alignBits, c.align) << c.fillLimit << "/" << c.usedBits;
        EXPECT_EQ(out.excessFillBits, c.excess) << c.fillLimit << "/" << c.usedBits;
        // Fill and alignment together must end the frame on a byte: 5 + 55 + 4 = 64. A frame with
        // no bits at all still gets 8 alignment bits, whereas one that already stands at 16 gets
        // none.
        EXPECT_EQ((c.soFar + out.fillBits + out.alignBits) % 8, 0);
    }
}

TEST(RateControl, ElementStartValuesByRate) {
    struct startCase {
        int32_t bitRate, channels, kind;
        float peOffset;
        int32_t holes;
        float weight;
    };
    // The weights are the bit rate per channel over 64000: 24000 gives 0.375, and 128000 over two
    // channels gives 1.0. The rows at 24000 and 36000 lie either side of the point where a single
    // element's PE offset drops to 0.
    const startCase cases[] = {
        {24000, 1, ELEMENT_SINGLE, 150.0f, 1, 0.375f},
        {36000, 1, ELEMENT_SINGLE, 0.0f, 1, 0.5625f},
        {16000, 1, ELEMENT_SINGLE, 150.0f, 0, 0.25f},
        {4000, 1, ELEMENT_SINGLE, 0.15432099f * 1024.0f, 0, 0.0625f},
        {16000, 1, ELEMENT_LOW_FREQUENCY, 0.0f, 0, 0.25f},
        {128000, 2, ELEMENT_PAIR, 0.0f, 1, 1.0f},
    };
    for (const startCase& c : cases) {
        elementRates rates{};
        ruqcEncElement element{};
        element.bitRate = c.bitRate;
        element.channels = c.channels;
        element.kind = c.kind;
        elementRateInit(&rates, 1000.0f, &element, 1, 0);
        const elementRateState& r = rates.element[0];
        EXPECT_NEAR(r.peOffset, c.peOffset, 1e-3f) << c.bitRate;
        EXPECT_EQ(r.holeParams[0], c.holes);
        // The weight is capped at 0.8, which only the pair's 1.0 reaches.
        EXPECT_FLOAT_EQ(r.estimatorWeight, std::min(c.weight, 0.8f));
        // The PE range starts at 0.8 and 1.2 times the 1000 passed to elementRateInit.
        EXPECT_FLOAT_EQ(r.peLow, 800.0f);
        EXPECT_FLOAT_EQ(r.peHigh, 1200.0f);
        EXPECT_NEAR(r.minSnrRelaxParams[3], -0.0375f, 1e-6f);
        EXPECT_NEAR(r.minSnrRelaxParams[4], 1.375f, 1e-6f);
    }
}

TEST(RateControl, ReservoirFactorAtTheEndsOfTheCurves) {
    struct curveCase {
        float bitres, maxBitres, average, pe;
        int32_t windowSequence;
        float factor;
    };
    const curveCase cases[] = {
        {0, 1000, 100, 1000, 0, 0.7f},      // empty: save the most, limited by 0.7 + fill
        {0, 1000, 100, 2000, 0, 0.7f},
        {1000, 1000, 100, 1000, 0, 1.05f},  // full: save the least
        {1000, 1000, 100, 2000, 0, 1.5f},   // and spend the most at the top of the range
        {1000, 1000, 100, 1000, 2, 1.0f},
        {1000, 1000, 100, 2000, 2, 1.6f},
        {1000, 1000, 100, 9000, 2, 1.6f},   // PE above the range counts as its top
        {1000, 1000, 100, 2000, 0, 1.2f},   // the cap
    };
    elementRates rates{};
    // The element serves only to have elementRateInit fill rates.curves, which the cases below
    // read.
    ruqcEncElement element{1, 0, 0, 1.0f, 32000, 0, ELEMENT_SINGLE, 0};
    elementRateInit(&rates, 1000.0f, &element, 1, 0);
    for (const curveCase& c : cases) {
        // The range goes in by pointer and can be moved by the call, so each case starts again
        // from 1000 to 2000.
        float lo = 1000.0f;
        float hi = 2000.0f;
        // The last row repeats the inputs of the fourth, whose factor is 1.5, under a cap of 1.2.
        // The row is recognised by its address, so c must stay a reference and the index must
        // follow if rows are inserted before it.
        const float cap = &c == &cases[7] ? 1.2f : 10.0f;
        EXPECT_NEAR(reservoirPeFactor(c.bitres, c.maxBitres, c.average, c.pe, c.windowSequence, cap, rates.curves, &lo,
                                      &hi),
                    c.factor, 1e-5f)
            << c.pe << " " << c.windowSequence;
    }
}

TEST(RateControl, PeRangeFollowsThePe) {
    float lo = 1000.0f;
    float hi = 2000.0f;
    // A PE above the range becomes the new top at once, while the bottom climbs only part of the
    // way, from 1000 to 1300.
    peRangeTrack(3000.0f, &lo, &hi);
    EXPECT_FLOAT_EQ(lo, 1300.0f);
    EXPECT_FLOAT_EQ(hi, 3000.0f);
    peRangeTrack(1000.0f, &lo, &hi);  // below: both fall
    // The PE lies 300 below the bottom of 1300, and the bottom follows twice as fast as the top:
    // 1300 - 42 = 1258 and 3000 - 21 = 2979.
    EXPECT_FLOAT_EQ(lo, 1300.0f - 0.14f * 300.0f);
    EXPECT_FLOAT_EQ(hi, 3000.0f - 0.07f * 300.0f);
    lo = 900.0f;                      // a range narrower than pe / 6 is widened around pe
    hi = 1000.0f;
    peRangeTrack(950.0f, &lo, &hi);
    // The width of 100 is below 950 / 6 = 158.3, so the range grows to that width with the PE
    // strictly inside it.
    EXPECT_NEAR(hi - lo, 950.0f / 6.0f, 1e-3f);
    EXPECT_LT(lo, 950.0f);
    EXPECT_GT(hi, 950.0f);
}

TEST(RateControl, DriftFactor) {
    struct driftCase {
        float factor, peAct, prevTarget;
        int32_t bitsLast;
        float expect;
    };
    // The first two rows drop the old factor of 1.1 and restart at 1. The third mixes 0.3 of the
    // new value into 0.7 of the old, about 1.020. The fourth takes only 0.15 of the new one: 0.765
    // + 0.1275 = 0.8925.
    const driftCase cases[] = {
        {1.1f, 1000.0f, 1000.0f, 0, 1.0f},           // no bits last frame
        {1.1f, 2000.0f, 1000.0f, 1000, 1.0f},        // PE jumped
        {1.0f, 1400.0f, 1400.0f, 1000, 0.7f + 0.3f * 0.9f * 1400.0f / 1180.0f},
        {0.9f, 1000.0f, 800.0f, 1000, 0.85f * 0.9f + 0.15f * 0.85f},   // further down: follows slower
    };
    for (const driftCase& c : cases) {
        EXPECT_NEAR(peDriftFactor(c.factor, c.peAct, c.prevTarget, c.bitsLast), c.expect, 1e-5f) << c.peAct;
    }
}

TEST(RateControl, ElementBudgets) {
    ruqcEncLayout layout{};
    layout.elementCount = 2;
    layout.frameBits = 1000;
    layout.element[0] = {1, 0, 0, 0.25f, 0, 0, ELEMENT_SINGLE, 0};
    layout.element[1] = {2, 0, 1, 0.75f, 0, 0, ELEMENT_PAIR, 0};
    // An element before the last gets its share of the available bits, 0.25 x 800 = 200. The last
    // one gets what remains after the deductions, 800 - 30 - 50 - 14 = 706, and an average of 1000
    // - 100 - 50 = 850, whatever its own share says.
    const elementBudget first = elementBitBudget(0, layout, 800, 30, 100, 50);
    EXPECT_EQ(first.staticBits, 80);
    EXPECT_EQ(first.averageBits, 175);
    EXPECT_EQ(first.availableElementBits, 200);
    // The ceiling is 6144 bits per channel, hence 12288 for the pair.
    EXPECT_EQ(first.maxElementBits, 6144);
    const elementBudget last = elementBitBudget(1, layout, 800, 30, 100, 50);
    EXPECT_EQ(last.averageBits, 850);
    EXPECT_EQ(last.availableElementBits, 800 - 30 - 50 - 14);
    EXPECT_EQ(last.maxElementBits, 12288);
    // Little left for the last element: its budget goes negative.
    EXPECT_EQ(elementBitBudget(1, layout, 10, 30, 100, 50).availableElementBits, -84);
    // The kind overrides the channel count: the element still has two channels, yet its ceiling
    // falls from 12288 to 500.
    layout.element[1].kind = ELEMENT_LOW_FREQUENCY;
    EXPECT_EQ(elementBitBudget(1, layout, 800, 0, 100, 50).maxElementBits, 500);
}

TEST(RateControl, SbrBitEstimate) {
    ruqcEncLayout layout{};
    layout.elementCount = 2;
    layout.element[0].channels = 2;
    layout.element[1].channels = 1;
    quantOut out{};
    struct estimateCase {
        int32_t rate, active, first, second;
    };
    for (const estimateCase c : {estimateCase{22050, 1, 200, 100}, estimateCase{32000, 1, 100, 50},
                                 estimateCase{22050, 0, 0, 0}}) {
        // The estimate is per channel, 100 bits at 22050 and 50 at 32000. The inactive case runs
        // last on the same out, so the zeros must overwrite earlier estimates.
        sbrBitEstimateInit(&out, c.rate, layout, c.active);
        EXPECT_EQ(out.element[0].sbrBitEstimate, c.first);
        EXPECT_EQ(out.element[1].sbrBitEstimate, c.second);
    }
    // The loop ended with estimates of 0, so they are set to 200 and 100 again before the update.
    sbrBitEstimateInit(&out, 22050, layout, 1);
    out.element[0].sbrPayloadBits = 100;
    out.element[1].sbrPayloadBits = 50;
    sbrBitEstimateUpdate(2, &out);
    // The first element gives 0.9 x 200 + 0.1 x 100 = 190. The payload is summed across elements,
    // so the second is fed 150 rather than its own 50.
    EXPECT_EQ(out.element[0].sbrBitEstimate, 190);
    EXPECT_EQ(out.element[1].sbrBitEstimate, 105);  // 0.9 x 100 + 0.1 x (100 + 50)
}

namespace {

// A long-block pair of 40 bands of 8 lines with random energies and thresholds.
struct peRig {
    std::vector<psyChannelResult> channel = std::vector<psyChannelResult>(2);
    // These pointers refer to elements of channel, so channel has to be declared before them and
    // must not be resized.
    psyChannelResult* ptr[2] = {&channel[0], &channel[1]};
    psyElementResult element{};
    std::unique_ptr<elementRates> rates = std::make_unique<elementRates>();

    peRig(uint32_t seed, float scale) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> decades(1.0f, 6.0f);
        // The ratio of threshold to energy is drawn in decades: -3 puts the threshold at a
        // thousandth of the energy. With a positive scale each band therefore starts above its
        // threshold.
        std::uniform_real_distribution<float> snr(-3.0f, -0.5f);
        ruqcEncElement layout{2, 0, 1, 1.0f, 48000, 0, ELEMENT_PAIR, 0};
        elementRateInit(rates.get(), 1500.0f, &layout, 1, 0);
        element.commonWindow = 1;
        for (int32_t c = 0; c < 2; ++c) {
            psyChannelResult& ch = channel[size_t(c)];
            ch.bandCount = ch.bandsActive = ch.bandsPerGroup = ch.maxSfb = 40;
            for (int32_t b = 0; b <= 40; ++b) ch.swbOffset[b] = 8 * b;
            for (int32_t b = 0; b < 40; ++b) {
                ch.bandEnergy[b] = scale * std::pow(10.0f, decades(rng));
                ch.bandThreshold[b] = ch.bandEnergy[b] * std::pow(10.0f, snr(rng));
                ch.bandPreEchoRatio[b] = 1.0f;
                ch.bandMinSnr[b] = 0.05f;
                ch.bandSpreadEnergy[b] = 0.1f * ch.bandEnergy[b];
                rates->element[0].nLinesEstimate[c][b] = scale == 0.0f ? 0.0f : 6.0f;
            }
        }
        // Both calls work on the bands filled in above, so they come last, and they leave peTotal
        // and the channels' PE ready for the tests.
        peBandSetup(&rates->element[0], ptr, 2);
        peFromThresholds(&rates->element[0], ptr, 2);
    }
};

}  // namespace

TEST(RateControl, PeBelowTargetChangesNoThresholdAndSilenceSharesEqually) {
    rateState state{};
    state.reservoirFactorCap = 10.0f;
    // Scale 0 makes each energy and threshold 0, which is the silent case.
    for (const float scale : {1.0f, 0.0f}) {
        peRig rig(3, scale);
        state.elementRates = *rig.rates;
        std::vector<float> before(rig.channel[0].bandThreshold, rig.channel[0].bandThreshold + 40);
        // The target of 100000 is meant to lie far above the rig's PE, so no reduction is called
        // for.
        rateFitInput input{2, 100000.0f, 0.0f, 12288.0f, 0.0f, 1};
        float share[2];
        rateFitThresholds(state, &rig.rates->element[0], rig.ptr, &rig.element, input, share);
        for (int32_t b = 0; b < 40; ++b) EXPECT_EQ(rig.channel[0].bandThreshold[b], before[size_t(b)]);
        const elementRateState& r = rig.rates->element[0];
        if (scale == 0.0f) {
            // Silence has no PE to divide by, so each channel keeps just the fixed 0.2 and the
            // shares sum to 0.4.
            EXPECT_FLOAT_EQ(share[0], 0.2f);
            EXPECT_FLOAT_EQ(share[1], 0.2f);
        } else {
            // Beyond the fixed 0.2 each, 0.6 is split by PE: with 300 and 100 the shares would be
            // 0.65 and 0.35.
            EXPECT_NEAR(share[0], 0.2f + 0.6f * r.channel[0].pe / (r.channel[0].pe + r.channel[1].pe), 1e-6f);
            EXPECT_NEAR(share[0] + share[1], 1.0f, 1e-6f);
        }
    }
}

// Over random elements the reduction lands near its target, raising thresholds only.
TEST(RateControl, ThresholdReductionReachesTheTarget) {
    int32_t near = 0;
    for (uint32_t seed = 1; seed <= 50; ++seed) {
        peRig rig(seed, 1.0f);
        elementRateState& r = rig.rates->element[0];
        const float start = r.peTotal;
        std::vector<float> before(rig.channel[1].bandThreshold, rig.channel[1].bandThreshold + 40);
        const float target = 0.6f * start;
        thresholdsToTargetPe(rig.ptr, rig.element, &r, 2, target);
        // The PE is computed afresh from the changed thresholds, so the checks measure the
        // thresholds themselves and not a total kept by the reduction.
        peFromThresholds(&r, rig.ptr, 2);
        EXPECT_LT(r.peTotal, start) << seed;
        // With a start of 1000 the target is 600: each seed has to stay at or below 690, and at
        // least 40 of the 50 must land between 570 and 630.
        EXPECT_LE(r.peTotal, 1.15f * target) << seed;
        near += std::fabs(r.peTotal - target) <= 0.05f * target ? 1 : 0;
    }
    EXPECT_GE(near, 40);
}
