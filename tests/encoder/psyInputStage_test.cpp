// The model's input stage: each element's channels reach their delay lines, and a pair
// with a stereo pre-processing state is mixed exactly as the stage mixes the frame itself,
// its weight handed to the element's SBR payload record.
#include "encoder/psy/psyInputStage.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace {

// Both layouts carry the same two channels at the same total: one pair at 24000, or two single
// channel elements with half the share and 12000 each. Only the grouping into elements differs
// between them.
ruqcEncLayout layoutOf(int32_t kind) {
    ruqcEncLayout layout{};
    layout.codedChannels = layout.totalChannels = 2;
    if (kind == ELEMENT_PAIR) {
        layout.elementCount = 1;
        layout.element[0] = {2, 0, 1, 1.0f, 24000, 0, ELEMENT_PAIR, 0};
    } else {
        layout.elementCount = 2;
        layout.element[0] = {1, 0, 0, 0.5f, 12000, 0, ELEMENT_SINGLE, 0};
        layout.element[1] = {1, 1, 1, 0.5f, 12000, 0, ELEMENT_SINGLE, 0};
    }
    layout.frameBits = 1100;
    return layout;
}

}  // namespace

TEST(PsyInputStage, ChannelsReachTheirDelayLinesMixedWhereThePairHasAState) {
    struct inputCase {
        const char* name;
        int32_t kind;
        bool preProcessing;
    };
    const inputCase cases[] = {
        {"pair, narrowed", ELEMENT_PAIR, true},
        {"pair, no state", ELEMENT_PAIR, false},
        {"two single channel elements", ELEMENT_SINGLE, true},
    };
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> sample(-20000.0f, 20000.0f);
    for (const inputCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ruqcEncLayout layout = layoutOf(c.kind);
        std::unique_ptr<stereoPre> pre;
        // The state is created from the pair layout in each case, so the case with two single
        // channel elements hands the stage a state it must not apply.
        ASSERT_EQ(stereoPreCreate(c.preProcessing ? 1 : 0, &pre, 22050, 24000, 1.0f, layoutOf(ELEMENT_PAIR), 0), 0);
        // The same state, mixed by hand on the interleaved frame.
        stereoPreElement reference = pre ? *pre->element[0] : stereoPreElement{};

        psyModel model{};
        auto left = std::make_unique<psyChannelWork>();
        auto right = std::make_unique<psyChannelWork>();
        model.channel[0] = left.get();
        model.channel[1] = right.get();
        sbrPayloadInfo payload[2]{};
        // -1 marks a weight that was not written.
        payload[0].stereoWeight = payload[1].stereoWeight = -1.0f;
        sbrPayloadInfo* payloads[2] = {&payload[0], &payload[1]};

        std::vector<float> frame(2048);
        for (float& v : frame) v = sample(rng);
        // Unless the pair is mixed below, the delay lines must hold the input itself.
        std::vector<float> expected = frame;
        float expectedWeight = -1.0f;
        if (c.kind == ELEMENT_PAIR && pre) {
            // The step of 2 walks the interleaved frame, left from sample 0 and right from sample
            // 1, 1024 samples each.
            stereoPreProcess(&expected[0], &expected[1], 2, pre.get(), &reference, 1024, &expectedWeight);
            ASSERT_LT(expectedWeight, 1.0f) << "the state narrows the pair";
        }

        ASSERT_EQ(psyInputStage(frame.data(), 2048, 2, &model, pre.get(), layout, payloads), 0);
        for (int32_t i = 0; i < 1024; ++i) {
            // Exact equality is intended: the stage has to do the same arithmetic as the
            // reference, merely on separated channels.
            ASSERT_EQ(left->delayLine[PSY_DELAY_NEWEST + i], expected[size_t(2 * i)]) << i;
            ASSERT_EQ(right->delayLine[PSY_DELAY_NEWEST + i], expected[size_t(2 * i + 1)]) << i;
        }
        EXPECT_EQ(payload[0].stereoWeight, expectedWeight);
        // The second record stays untouched in each case, as the one pair there can be is element
        // 0.
        EXPECT_EQ(payload[1].stereoWeight, -1.0f);
        EXPECT_EQ(left->delayLine[PSY_DELAY_NEWEST - 1], 0.0f) << "older samples are not written";
    }
}
