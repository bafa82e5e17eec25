// Buffer pools: geometry, the size table with its fallbacks, ring order, marks, refusals,
// open failures, and no heap use once open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "radioCore/bufferPool.h"
#include "coreHarness.h"

namespace {

// A heap that counts its calls and can refuse the n-th allocation.
struct countingHeap {
    // The counters are static because allocate() and release() are handed over as plain function
    // pointers and have no object to count in. Two countingHeap objects alive together would share
    // them.
    static inline uint64_t allocations = 0;
    static inline uint64_t releases = 0;
    static inline uint64_t failAt = 0;  // 0: never

    static void* allocate(size_t size) {
        ++allocations;
        // The count goes up before the comparison, so failAt is 1-based: 1 refuses the first call,
        // and 0 never matches. A refused call is counted too, although it yields no block to
        // release.
        return allocations == failAt ? nullptr : malloc(size);
    }
    static void release(void* block) {
        ++releases;
        free(block);
    }

    countingHeap() {
        // This also clears failAt, so a test that wants a refusal has to set it after constructing
        // the object.
        allocations = releases = failAt = 0;
        // The table is static because bp_useHeap() gets its address, which has to stay valid after
        // the constructor returns.
        static constexpr bpHeap_t heap{allocate, release};
        bp_useHeap(&heap);
    }
    ~countingHeap() { bp_useHeap(nullptr); }
};

// A buffer reference holds the pool number plus one in its upper 16 bits and the buffer index in
// the lower 16: 0x10001 is pool 0, buffer 1. For a null pointer the reference is 0, and the
// subtraction wraps to 0xFFFFFFFF, which equals no pool number.
uint32_t poolOf(const void* data) { return (bp_bufRef(data) >> 16) - 1; }
uint32_t indexOf(const void* data) { return bp_bufRef(data) & 0xFFFF; }

class bufferPool : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(BP_init(), 1); }
    void TearDown() override {
        bpStat_t stat;
        bp_stat(&stat);
        // A test may have closed the package itself, and a second bp_close() is refused with 2,
        // hence the query first.
        if (stat.isOpen) bp_close();
    }
    // Reserves every buffer of a pool by requests of its own size.
    std::vector<void*> fill(uint32_t pool) {
        std::vector<void*> taken;
        // The pool must have no buffer reserved beforehand. Otherwise the last requests find it
        // full, are served by a larger pool or not at all, and the expectation below fails.
        for (uint32_t i = 0; i < BP_NUM_BUFS[pool]; ++i) {
            taken.push_back(bp_malloc(BP_BUF_SIZE[pool]));
            EXPECT_EQ(poolOf(taken.back()), pool);
        }
        return taken;
    }
};

TEST_F(bufferPool, geometry) {
    // Independent transcription: {buffers, bytes} of S, M1, M2, L, XL.
    const uint32_t expected[5][2] = {{128, 128}, {256, 1024}, {32, 4096}, {64, 32768}, {1, 560000}};
    bpStat_t stat;
    ASSERT_EQ(bp_stat(&stat), 1);
    EXPECT_EQ(stat.isOpen, 1);
    for (uint32_t pool = 0; pool < BP_NUM_POOLS; ++pool) {
        EXPECT_EQ(stat.numBufs[pool], expected[pool][0]);
        EXPECT_EQ(stat.bufSize[pool], expected[pool][1]);
        EXPECT_EQ(stat.freeBufs[pool], expected[pool][0]);
        EXPECT_EQ(stat.hwm[pool], 0u);
        EXPECT_EQ(stat.ringIndex[pool], 0u);
    }
}

// Sizes are taken in pairs around each pool's width: 128 still fits S, 129 is the first for M1.
// Size 0 is a valid request and gets an S buffer.
TEST_F(bufferPool, sizeTable) {
    coreLogCapture capture;
    const struct {
        uint32_t size;
        uint32_t pool;
    } cases[] = {{0, BP_POOL_S},      {128, BP_POOL_S},    {129, BP_POOL_M1},  {1024, BP_POOL_M1},
                 {1025, BP_POOL_M2},  {4096, BP_POOL_M2},  {4097, BP_POOL_L},  {32768, BP_POOL_L},
                 {32769, BP_POOL_XL}};
    for (const auto& c : cases) {
        void* data = bp_malloc(c.size);
        ASSERT_NE(data, nullptr) << c.size;
        EXPECT_EQ(poolOf(data), c.pool) << c.size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
        // Returning the buffer lets each case start with free pools. It matters most for 32769,
        // which holds the only XL buffer that the request for 560000 bytes needs further down.
        EXPECT_EQ(bp_freebuf(data), 1);
    }
    EXPECT_TRUE(capture.has("reserved a XL buffer for size 32769 !! "));
    EXPECT_EQ(capture.count("reserved a XL buffer for size 32769 !! "), 1u);
    EXPECT_EQ(bp_malloc(560001), nullptr);
    EXPECT_TRUE(capture.has("size 560001 too big for bp !! "));
    void* largest = bp_malloc(560000);
    EXPECT_EQ(poolOf(largest), uint32_t{BP_POOL_XL});
}

TEST_F(bufferPool, fallbackOnlyUpwardAndNeverToXl) {
    coreLogCapture capture;
    fill(BP_POOL_S);
    void* m1 = bp_malloc(100);
    EXPECT_EQ(poolOf(m1), uint32_t{BP_POOL_M1}) << "S full: M1 serves";
    // The borrowed M1 buffer has to go back first, because fill() expects to reserve all 256 of
    // them.
    bp_freebuf(m1);
    fill(BP_POOL_M1);
    fill(BP_POOL_M2);
    fill(BP_POOL_L);
    capture.clear();
    EXPECT_EQ(bp_malloc(100), nullptr);
    EXPECT_TRUE(capture.has("could not get any memory in bp for size 100!! "));
    bpStat_t stat;
    bp_stat(&stat);
    EXPECT_EQ(stat.freeBufs[BP_POOL_XL], 1u) << "XL is not used for what L could hold";

    void* xl = bp_malloc(40000);
    ASSERT_NE(xl, nullptr);
    EXPECT_EQ(bp_malloc(40000), nullptr) << "the single XL buffer has no fallback";
}

// The ring index stands on the buffer served last, and a search begins one behind it. After open
// it is 0, so the first request gets buffer 1, and buffer 0 is reached only after the wrap from
// 127.
TEST_F(bufferPool, ringOrder) {
    void* first = bp_malloc(10);
    EXPECT_EQ(indexOf(first), 1u) << "the search starts behind the ring index";
    bp_freebuf(first);
    void* second = bp_malloc(10);
    EXPECT_EQ(indexOf(second), 2u) << "a returned buffer comes back only after the others";
    std::vector<void*> rest;
    // Buffer 2 is held and 1 is free, so these 125 requests take 3 to 127.
    for (int i = 0; i < 125; ++i) rest.push_back(bp_malloc(10));
    EXPECT_EQ(indexOf(rest.back()), 127u);
    void* wrapped = bp_malloc(10);
    EXPECT_EQ(indexOf(wrapped), 0u);
    void* last = bp_malloc(10);
    EXPECT_EQ(indexOf(last), 1u) << "buffer 1 was free again";
    bpStat_t stat;
    bp_stat(&stat);
    EXPECT_EQ(stat.ringIndex[BP_POOL_S], 1u);
    // Now all 128 S buffers are out, so the search goes once round S without success and M1 serves
    // the request.
    EXPECT_EQ(poolOf(bp_malloc(10)), uint32_t{BP_POOL_M1});
    bp_stat(&stat);
    EXPECT_EQ(stat.ringIndex[BP_POOL_S], 1u) << "a failed search ends where it started";
}

TEST_F(bufferPool, returnsAndTheirRefusals) {
    coreLogCapture capture;
    void* data = bp_malloc(10);
    EXPECT_EQ(bp_freebuf(data), 1);
    EXPECT_EQ(bp_freebuf(data), 2);
    EXPECT_TRUE(capture.has("error in bp_freebuf, current flag not set ,  to BP_ELEMENT_RESERVED flag --> 0"));
    EXPECT_EQ(bp_freebuf(nullptr), 2);
    EXPECT_TRUE(capture.has("error bp_freeBuf got a NULL ptr to free "));
    bpStat_t stat;
    bp_stat(&stat);
    // Had the second return been counted, this would read 129.
    EXPECT_EQ(stat.freeBufs[BP_POOL_S], 128u) << "refusals leave the counts alone";
}

TEST_F(bufferPool, highWaterMarks) {
    coreLogCapture capture;
    void* a = bp_malloc(1);
    void* b = bp_malloc(1);
    void* c = bp_malloc(1);
    EXPECT_TRUE(capture.has("Pool 0 (rawCnt 3) --> HWM 3"));
    bp_freebuf(a);
    bp_freebuf(b);
    bpStat_t stat;
    bp_stat(&stat);
    EXPECT_EQ(stat.hwm[BP_POOL_S], 3u);
    EXPECT_EQ(stat.freeBufs[BP_POOL_S], 127u);
    // Control 0 restarts the marks but leaves reservations alone. Buffer c is still out, so the S
    // mark drops from 3 to 1 and not to 0; it reaches 0 only after c is returned and the control
    // is repeated.
    EXPECT_EQ(bp_ctrl(0), 1);
    bp_stat(&stat);
    EXPECT_EQ(stat.hwm[BP_POOL_S], 1u) << "raised at once to the reserved count";
    EXPECT_EQ(stat.hwm[BP_POOL_M1], 0u);
    bp_freebuf(c);
    EXPECT_EQ(bp_ctrl(0), 1);
    bp_stat(&stat);
    EXPECT_EQ(stat.hwm[BP_POOL_S], 0u);

    EXPECT_EQ(bp_ctrl(2), 2);
    EXPECT_TRUE(capture.has("invalid bp control received(00000002)"));
}

TEST_F(bufferPool, resetOfEveryPool) {
    // Requests of 2000 bytes go to M2, so 27 of its 32 buffers stay free. None is returned:
    // control 1 has to take them back itself, and pointers handed out before it no longer stand
    // for a reservation.
    for (int i = 0; i < 5; ++i) bp_malloc(2000);
    ASSERT_EQ(bp_ctrl(1), 1);
    bpStat_t stat;
    bp_stat(&stat);
    EXPECT_EQ(stat.freeBufs[BP_POOL_M2], 32u);
    EXPECT_EQ(stat.ringIndex[BP_POOL_M2], 0u);
    EXPECT_EQ(stat.hwm[BP_POOL_M2], 0u);
    void* data = bp_malloc(2000);
    EXPECT_EQ(indexOf(data), 1u);
    EXPECT_EQ(static_cast<uint8_t*>(data)[0], 0) << "the reset clears the buffers";
}

TEST_F(bufferPool, closedPackageRefusesEverything) {
    coreLogCapture capture;
    void* held = bp_malloc(1);
    ASSERT_EQ(bp_close(), 1);
    const std::string closed = "TRYED TO USE BP HANDLE BEFORE IT WAS OPEN ";
    EXPECT_EQ(bp_malloc(1), nullptr);
    // Closing has released the block behind held, so the call must be refused on the closed state,
    // before the pointer is followed.
    EXPECT_EQ(bp_freebuf(held), 2);
    EXPECT_EQ(bp_ctrl(0), 2);
    EXPECT_EQ(capture.count(closed), 3u);
    bpStat_t stat;
    // The 9 is planted so that the 0 read back shows bp_stat() writing the fields even when the
    // package is closed.
    stat.numBufs[0] = 9;
    EXPECT_EQ(bp_stat(&stat), 1);
    EXPECT_EQ(stat.isOpen, 0);
    EXPECT_EQ(stat.numBufs[0], 0u);
    EXPECT_EQ(bp_close(), 2);
    EXPECT_TRUE(capture.has("buffer pool not open to be bp_closed !!!!!"));
    EXPECT_EQ(bp_bufAt(0x10001), nullptr);
}

TEST_F(bufferPool, openTracesTheGeometry) {
    bp_close();
    coreLogCapture capture;
    ASSERT_EQ(BP_init(), 1);
    EXPECT_TRUE(capture.has(
        "bp Start of open of (numBufs::bufSize) XL(1::560000) L(64::32768) M2(32::4096) M1(256::1024) S(128::128)"));
    EXPECT_TRUE(capture.has(
        "bp End of open of (numBufs::bufSize) XL(1::560000) L(64::32768) M2(32::4096) M1(256::1024) S(128::128)"));
}

TEST_F(bufferPool, bufferReferences) {
    std::vector<void*> taken;
    for (uint32_t pool = 0; pool < BP_NUM_POOLS; ++pool) taken.push_back(bp_malloc(BP_BUF_SIZE[pool]));
    for (void* data : taken) {
        const uint32_t ref = bp_bufRef(data);
        EXPECT_NE(ref, 0u);
        EXPECT_EQ(bp_bufAt(ref), data);
    }
    EXPECT_EQ(bp_bufRef(nullptr), 0u);
    EXPECT_EQ(bp_bufAt(0), nullptr);
    // The highest S index is 127, so 128 is the first one outside.
    EXPECT_EQ(bp_bufAt((1u << 16) | 128), nullptr) << "S has 128 buffers";
    // XL is pool 4 and has 5 in the upper half of its references; 6 would be pool 5.
    EXPECT_EQ(bp_bufAt(6u << 16), nullptr) << "no sixth pool";
}

// These tests do without the fixture, because the counting heap has to be in place before
// BP_init() allocates. The pools are closed before the heap object goes, so that their releases
// are counted as well.
TEST(bufferPoolHeap, noHeapCallsOnceOpen) {
    countingHeap heap;
    ASSERT_EQ(BP_init(), 1);
    const uint64_t afterOpen = countingHeap::allocations;
    // The five pools have 128 + 256 + 32 + 64 + 1 = 481 buffers, and with a table each that makes
    // 486.
    EXPECT_EQ(afterOpen, 486u) << "one table and one block per buffer";
    const uint32_t sizes[] = {0, 100, 129, 1000, 4000, 30000, 40000};
    for (int i = 0; i < 100000; ++i) {
        // The seven sizes reach each of the five pools, and only one buffer is out at a time, so
        // even the single XL buffer is free again when its turn comes.
        void* data = bp_malloc(sizes[i % 7]);
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(bp_freebuf(data), 1);
    }
    EXPECT_EQ(countingHeap::allocations, afterOpen);
    EXPECT_EQ(countingHeap::releases, 0u);
    ASSERT_EQ(bp_close(), 1);
    EXPECT_EQ(countingHeap::releases, countingHeap::allocations);
}

TEST(bufferPoolHeap, failedOpenKeepsNothing) {
    coreLogCapture capture;
    // Allocation order: per pool S, M1, M2, L, XL its table, then its buffers.
    const struct {
        // Call 1 is the S table and 2 to 129 its buffers; 130 is the M1 table and 386 its last
        // buffer; 400 lies among the M2 buffers; 421 is the first L buffer; 486 is the XL buffer,
        // the last call of an open.
        uint64_t failAt;
        const char* text;
    } cases[] = {
        {1, "could not alloc mem for small pool in BP_init(), smallLength -> 128 smallWidth -> 128"},
        {60, "could not alloc mem for small pool in BP_init(), smallLength -> 128 smallWidth -> 128"},
        {130, "could not alloc mem for small pool in BP_init(), mid1Length -> 256 mid1Width -> 1024"},
        {386, "could not alloc mem for small pool in BP_init(), mid1Length -> 256 mid1Width -> 1024"},
        {400, "could not alloc mem for small pool in BP_init(), mid2Length -> 32 mid2Width -> 4096"},
        {421, "could not alloc mem for small pool in BP_init(), largeLength -> 64 largeWidth -> 32768"},
        {486, "could not alloc mem for small pool in BP_init(), xlLength -> 1 xlWidth -> 560000"},
    };
    for (const auto& c : cases) {
        // A new object per case sets the counters to zero, so failAt counts from the start of this
        // BP_init().
        countingHeap heap;
        countingHeap::failAt = c.failAt;
        capture.clear();
        EXPECT_EQ(BP_init(), 2) << c.failAt;
        EXPECT_TRUE(capture.has("malloc returned NULL !!!!!")) << c.failAt;
        EXPECT_TRUE(capture.has(c.text)) << c.failAt;
        EXPECT_EQ(countingHeap::releases, countingHeap::allocations - 1) << "all but the refused one released";
        bpStat_t stat;
        bp_stat(&stat);
        EXPECT_EQ(stat.isOpen, 0);
    }
}

TEST(bufferPoolHeap, reopeningReleasesTheOpenPools) {
    countingHeap heap;
    ASSERT_EQ(BP_init(), 1);
    bp_malloc(1);
    // Opening again while open succeeds and drops the outstanding reservation. Both opens allocate
    // 486 blocks, so the final comparison is 972 to 972; without the release of the first set it
    // would be 486 to 972.
    ASSERT_EQ(BP_init(), 1);
    bpStat_t stat;
    bp_stat(&stat);
    EXPECT_EQ(stat.freeBufs[BP_POOL_S], 128u);
    ASSERT_EQ(bp_close(), 1);
    EXPECT_EQ(countingHeap::releases, countingHeap::allocations) << "nothing lost";
}

}  // namespace
