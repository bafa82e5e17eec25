// The RTP streams' sample rings: contiguous room for reading and writing in every
// arrangement of the indices, a full ring never offered for writing, and the channel and
// sample-type limits.
#include <gtest/gtest.h>

#include "rtp/streamRings.h"

using namespace audioStreamingSpace;

namespace {

// Equal indices mean either an empty or a full ring, and only fill tells them apart. Each stretch
// also ends at the ring's end: reading from 7 with 6 samples stored gives 3, slots 7 to 9. In that
// case slots 3 to 6 are free, yet just 3 are offered, one short of the reader.
TEST(streamRings, contiguousRoomForEveryArrangement) {
    struct ringCase {
        const char* name;
        uint32_t readIndex, writeIndex, fill;
        uint32_t readable, writable;
    };
    const ringCase cases[] = {
        {"empty", 0, 0, 0, 0, 10},
        {"empty mid-ring", 6, 6, 0, 0, 4},
        {"written to the end", 2, 8, 6, 6, 2},
        {"writer wrapped", 7, 3, 6, 3, 3},
        {"full from the start", 0, 0, 10, 10, 0},
        {"full mid-ring", 4, 4, 10, 6, 0},
    };
    for (const ringCase& c : cases) {
        sampleRing ring;
        ring.samples.assign(10, 0);
        ring.readIndex = c.readIndex;
        ring.writeIndex = c.writeIndex;
        ring.fill = c.fill;
        EXPECT_EQ(ring.contiguousReadable(), c.readable) << c.name;
        EXPECT_EQ(ring.contiguousWritable(), c.writable) << c.name;
    }
}

// The second round puts 3 in the last slot, then 4 and 5 in slots 0 and 1. The ring is then full
// with both indices at 2, and the pops must cross the end to return 2, 3, 4, 5.
TEST(streamRings, pushAndPopWrapAndKeepTheOrder) {
    sampleRing ring;
    ring.samples.assign(4, 0);
    for (int16_t v = 0; v < 3; ++v) ring.push(v);
    EXPECT_EQ(ring.pop(), 0);
    EXPECT_EQ(ring.pop(), 1);
    for (int16_t v = 3; v < 6; ++v) ring.push(v);
    EXPECT_EQ(ring.fill, 4u);
    EXPECT_EQ(ring.writeIndex, 2u);
    for (int16_t v = 2; v < 6; ++v) EXPECT_EQ(ring.pop(), v);
}

// Twelve channels are cut to eight, so 7 is the last valid index.
TEST(streamRings, channelAndSampleTypeLimits) {
    streamRings wide(2, 100, 12);
    EXPECT_EQ(wide.channelCount(), 8u);
    ASSERT_NE(wide.ring(7), nullptr);
    EXPECT_EQ(wide.ring(7)->length(), 100u);
    EXPECT_EQ(wide.ring(8), nullptr);
    EXPECT_EQ(wide.ring(-1), nullptr);

    testing::internal::CaptureStdout();
    // An unknown sample type still yields ring objects, but they offer no room, so callers see
    // zero samples and not a null ring.
    streamRings unknown(3, 100, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "unknown sample type of (3)\n");
    ASSERT_NE(unknown.ring(0), nullptr);
    EXPECT_EQ(unknown.ring(0)->contiguousReadable(), 0u);
    EXPECT_EQ(unknown.ring(0)->contiguousWritable(), 0u);
}

}  // namespace
