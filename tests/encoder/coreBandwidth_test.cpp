// The core bandwidth that follows the perceptual entropy: parameter rows and failures,
// the pending start line, hysteresis, the line limits and snapping to allowed bandwidths.
#include "encoder/psy/coreBandwidth.h"

#include <gtest/gtest.h>

namespace {

const float allowed[] = {4000.0f, 5000.0f, 6000.0f};
const int32_t allowedCount = 3;

TEST(CoreBandwidth, InitFailures) {
    const int32_t zero = 0;
    struct failCase {
        int32_t bitRate;
        int32_t channels;
        const float* table;
        const int32_t* count;
        int32_t result;
    };
    const failCase cases[] = {
        {18000, 1, allowed, &allowedCount, 0}, {21000, 1, allowed, &allowedCount, 0},
        {16000, 1, allowed, &allowedCount, 1}, {21001, 1, allowed, &allowedCount, 1},
        {18000, 2, allowed, &allowedCount, 1}, {18000, 1, nullptr, &allowedCount, 2},
        {18000, 1, allowed, nullptr, 2},       {18000, 1, allowed, &zero, 3},
    };
    for (const failCase& c : cases) {
        coreBandwidthControl control{};
        EXPECT_EQ(c.result, coreBandwidthInit(&control, 22050, c.bitRate, c.channels, 4000.0f, c.table, c.count))
            << c.bitRate;
    }
}

TEST(CoreBandwidth, FollowsTheEntropyFrameByFrame) {
    coreBandwidthControl control{};
    ASSERT_EQ(0, coreBandwidthInit(&control, 22050, 18000, 1, 4000.0f, allowed, &allowedCount));
    EXPECT_EQ(46, control.minLine);
    EXPECT_EQ(69, control.maxLine);
    EXPECT_EQ(57, control.pendingLine);
    struct frame {
        float pe;
        int32_t allOnlyLong;
        float bandwidth;
        int32_t shortLine;
    };
    const frame frames[] = {
        {0.0f, 1, 5000.0f, 58},      // the pending middle line, once
        {3500.0f, 1, 5000.0f, 58},   // target 57: within the step down, kept
        {0.0f, 1, 6000.0f, 70},      // far up: limited to the top line, snapped
        {10000.0f, 1, 4000.0f, 46},  // far down: the bottom line
        {0.0f, 0, 4000.0f, 46},      // short blocks keep the current line
    };
    int32_t longLine = 0;
    int32_t shortLine = 0;
    for (const frame& f : frames) {
        SCOPED_TRACE(f.pe);
        coreBandwidthUpdate(&control, f.pe, 8, f.allOnlyLong, &longLine, &shortLine);
        EXPECT_EQ(f.bandwidth, control.chosenBandwidth);
        EXPECT_EQ(f.shortLine, shortLine);
        EXPECT_EQ(8 * f.shortLine, longLine);
        EXPECT_EQ(0, control.pendingLine);
    }
}

}  // namespace
