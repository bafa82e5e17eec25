// The multiplexer's message rings: order, capacity, wrap-around, refusals and release.
#include <gtest/gtest.h>

#include <vector>

#include "radioCore/bufferPool.h"
#include "radioCore/eMsgFifo.h"
#include "coreHarness.h"

namespace {

// The ring starts zeroed, which is its valid empty state, and needs no init call. The pools are
// opened first because the tests push pool buffers.
class ring : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(BP_init(), 1); }
    void TearDown() override { bp_close(); }
    eMsgFifo_t fifo{};
};

TEST_F(ring, orderCapacityAndWrap) {
    coreLogCapture capture;
    std::vector<void*> msgs;
    for (int i = 0; i < 200; ++i) {
        msgs.push_back(bp_malloc(16));
        ASSERT_EQ(eMsgFifoPush(&fifo, msgs.back()), 1) << i;
    }
    void* extra = bp_malloc(16);
    EXPECT_EQ(eMsgFifoPush(&fifo, extra), 2);
    // Both indices are 0 because the write index has wrapped after 200 pushes. Full and empty look
    // alike by index, so count has to tell them apart.
    EXPECT_TRUE(capture.has("local FIFO full, rIdx =0 wrIdx = 0"));
    EXPECT_EQ(fifo.count, 200);
    // Pop half, push again across the end of the ring, and all come out in order.
    void* msg = nullptr;
    for (int i = 0; i < 150; ++i) {
        ASSERT_EQ(eMsgFifoPop(&fifo, &msg), 1);
        ASSERT_EQ(msg, msgs[i]);
    }
    // 50 messages remain at positions 150 to 199; these 100 go to positions 0 to 99, so reading
    // has to cross the end. Pushing the popped pointers again keeps msgs the full list of expected
    // results.
    for (int i = 0; i < 100; ++i) {
        msgs.push_back(msgs[i]);
        ASSERT_EQ(eMsgFifoPush(&fifo, msgs[i]), 1);
    }
    for (size_t i = 150; i < msgs.size(); ++i) {
        ASSERT_EQ(eMsgFifoPop(&fifo, &msg), 1);
        ASSERT_EQ(msg, msgs[i]) << i;
    }
    capture.clear();
    EXPECT_EQ(eMsgFifoPop(&fifo, &msg), 2);
    EXPECT_TRUE(capture.has("FIFO empty"));
}

TEST_F(ring, refusesNull) {
    EXPECT_EQ(eMsgFifoPush(&fifo, nullptr), 2);
    EXPECT_EQ(fifo.count, 0);
}

TEST_F(ring, freeAllReturnsTheBuffers) {
    bpStat_t before;
    bp_stat(&before);
    // Once pushed, a buffer belongs to the ring: the test keeps no pointer, and only
    // eMsgFifoFreeAll can return it. The size 2000 is served from the pool compared below.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(eMsgFifoPush(&fifo, bp_malloc(2000)), 1);
    eMsgFifoFreeAll(&fifo);
    EXPECT_EQ(fifo.count, 0);
    bpStat_t after;
    bp_stat(&after);
    EXPECT_EQ(after.freeBufs[BP_POOL_M2], before.freeBufs[BP_POOL_M2]);
}

}  // namespace
