// Block switching: the threshold by rate, the window sequences and groups a click
// produces frame by frame, the LFE channel, and the pair's shared choice.
#include "encoder/filterbank/transientDetector.h"

#include "encoder/filterbank/mdctFilterbank.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using groups = std::vector<int32_t>;

// Returns just the groups in use and expects the slots after them to be zero, so a length left
// over from an earlier frame fails the test. For {3, 3, 2}, slots 3 to 7 must read 0.
groups groupsOf(const transientState& state) {
    groups g;
    for (int32_t i = 0; i < state.numWindowGroups; ++i) {
        g.push_back(state.windowGroupLength[i]);
    }
    for (int32_t i = state.numWindowGroups; i < 8; ++i) {
        EXPECT_EQ(0, state.windowGroupLength[i]);
    }
    return g;
}

TEST(TransientDetector, ThresholdByRateAndChannels) {
    struct rateCase {
        int32_t bitRate;
        int32_t channels;
        float ratio;
    };
    // The limits belong to the lower ratio's side: one channel still gets 18 at exactly 24000 and
    // 10 from 24001, while two channels get 18 at 16000 per channel and 10 at 16001. A channel
    // count of 0 yields 18 even at 96000.
    const rateCase cases[] = {
        {24001, 1, 10.0f}, {24000, 1, 18.0f}, {96000, 0, 18.0f},
        {32000, 2, 18.0f}, {32002, 2, 10.0f}, {48000, 2, 10.0f},
    };
    for (const rateCase& c : cases) {
        transientState state;
        transientInit(&state, c.bitRate, c.channels);
        EXPECT_EQ(c.ratio, state.transientRatio) << c.bitRate << " " << c.channels;
        EXPECT_EQ(ONLY_LONG, state.plannedSequence);
    }
}

struct frameStep {
    int32_t clickWindow;  // short window holding a unit click, -1 for silence
    int32_t sequence;
    groups expectedGroups;
};

// The steps run in order through one state, so an expected value depends on the steps before it
// and cannot be reordered alone.
struct scenario {
    const char* name;
    int32_t isLfe;
    std::vector<frameStep> frames;
};

TEST(TransientDetector, SequencesFrameByFrame) {
    // The decision runs one frame ahead: the call that sees a click reports LONG_START, and the
    // next one EIGHT_SHORT with groups that isolate the click. A click in window 3 gives {3, 1, 3,
    // 1}, that is windows 0-2, 3, 4-6 and 7.
    const scenario scenarios[] = {
        {"silence stays long", 0,
         {{-1, ONLY_LONG, {1}}, {-1, ONLY_LONG, {1}}, {-1, ONLY_LONG, {1}}}},
        {"click in the last window keeps two short frames", 0,
         {{-1, ONLY_LONG, {1}},
          {7, LONG_START, {1}},
          {-1, EIGHT_SHORT, {3, 3, 1, 1}},
          {-1, EIGHT_SHORT, {3, 3, 1, 1}},
          {-1, LONG_STOP, {1}},
          {-1, ONLY_LONG, {1}}}},
        {"attack on a planned stop frame", 0,
         {{3, LONG_START, {1}},
          {-1, EIGHT_SHORT, {3, 1, 3, 1}},
          {2, EIGHT_SHORT, {3, 3, 2}},
          {-1, EIGHT_SHORT, {2, 1, 3, 2}},
          {-1, LONG_STOP, {1}}}},
        {"LFE never switches", 1,
         {{7, ONLY_LONG, {1}}, {0, ONLY_LONG, {1}}, {-1, ONLY_LONG, {1}}}},
    };
    for (const scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        transientState state;
        transientInit(&state, 48000, 1);
        std::vector<float> samples(1024);
        // The state keeps a pointer into this vector, so the loop rewrites the samples in place
        // and must not resize it.
        state.newestSamples = samples.data();
        int32_t frame = 0;
        for (const frameStep& step : s.frames) {
            SCOPED_TRACE(frame++);
            std::fill(samples.begin(), samples.end(), 0.0f);
            if (step.clickWindow >= 0) {
                // The click sits in the middle of its 128-sample window, away from its borders.
                // Window 7 puts it at index 960 of 1024.
                samples[static_cast<size_t>(128 * step.clickWindow + 64)] = 1.0f;
            }
            // The decision has to come first, since the synchronisation works on the sequence it
            // leaves in the state. A single channel goes through that step too, with a null
            // partner.
            transientDecide(&state, s.isLfe);
            transientPairSync(&state, nullptr, 1, 0, s.isLfe);
            EXPECT_EQ(step.sequence, state.windowSequence);
            EXPECT_EQ(step.expectedGroups, groupsOf(state));
        }
    }
}

// Every cell of the pair's table, with channel 1 holding the larger peak energy (so an
// EIGHT_SHORT result takes channel 1's groups) and, on a tie, the same.
TEST(TransientDetector, PairSynchronisation) {
    const int32_t O = ONLY_LONG, S = LONG_START, E = EIGHT_SHORT, P = LONG_STOP;
    // Rows are channel 0's sequence and columns channel 1's, indexed by the constants' own values
    // 0 to 3. A start paired with a stop becomes EIGHT_SHORT, as one channel needs a short slope
    // at the end and the other at the beginning.
    const int32_t expected[4][4] = {{O, S, E, P}, {S, S, E, E}, {E, E, E, E}, {P, E, E, P}};
    const groups groups0 = {1, 3, 3, 1};
    const groups groups1 = {3, 3, 2};
    for (int32_t a = 0; a < 4; ++a) {
        for (int32_t b = 0; b < 4; ++b) {
            for (float peak0 : {1.0f, 2.0f, 3.0f}) {
                SCOPED_TRACE(testing::Message() << a << " " << b << " peak0 " << peak0);
                transientState ch[2];
                transientInit(&ch[0], 64000, 2);
                transientInit(&ch[1], 64000, 2);
                ch[0].windowSequence = a;
                ch[1].windowSequence = b;
                ch[0].numWindowGroups = 4;
                std::copy(groups0.begin(), groups0.end(), ch[0].windowGroupLength);
                ch[1].numWindowGroups = 3;
                std::copy(groups1.begin(), groups1.end(), ch[1].windowGroupLength);
                ch[0].peakBlockEnergy = peak0;
                ch[1].peakBlockEnergy = 2.0f;
                transientPairSync(&ch[0], &ch[1], 2, 1, 0);
                const int32_t shared = expected[a][b];
                EXPECT_EQ(shared, ch[0].windowSequence);
                EXPECT_EQ(shared, ch[1].windowSequence);
                // Long results collapse to one group. With a short channel 0, a long channel 1 and
                // peak0 at 3, both channels end up with {1, 3, 3, 1}; at 2 or 1 both take {3, 3,
                // 2}.
                const groups want = shared != E ? groups{1} : peak0 > 2.0f ? groups0 : groups1;
                EXPECT_EQ(want, groupsOf(ch[0]));
                EXPECT_EQ(want, groupsOf(ch[1]));
            }
        }
    }
}

TEST(TransientDetector, PairWithoutCommonWindowAndLfeKeepTheirOwn) {
    for (int32_t isLfe : {0, 1}) {
        transientState ch[2];
        transientInit(&ch[0], 64000, 2);
        transientInit(&ch[1], 64000, 2);
        ch[0].windowSequence = LONG_START;
        // Two groups on a long sequence make a rewrite visible: without the LFE flag they are
        // reduced to {1}, with it they stay {4, 4}.
        ch[0].numWindowGroups = 2;
        ch[0].windowGroupLength[0] = 4;
        ch[0].windowGroupLength[1] = 4;
        ch[1].windowSequence = EIGHT_SHORT;
        ch[1].numWindowGroups = 2;
        ch[1].windowGroupLength[0] = 5;
        ch[1].windowGroupLength[1] = 3;
        // The loop value feeds both the common-window flag and the LFE flag, so the second round
        // shows that LFE wins even when a common window is requested.
        transientPairSync(&ch[0], &ch[1], 2, isLfe, isLfe);
        EXPECT_EQ(LONG_START, ch[0].windowSequence);
        EXPECT_EQ(EIGHT_SHORT, ch[1].windowSequence);
        EXPECT_EQ(isLfe != 0 ? groups({4, 4}) : groups({1}), groupsOf(ch[0]));
        EXPECT_EQ(groups({5, 3}), groupsOf(ch[1]));
    }
}

}  // namespace
