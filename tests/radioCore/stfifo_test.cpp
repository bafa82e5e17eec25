// Element FIFO: opening, placement, refusals with their texts, and a random run against a
// simple reference in which no element ever overlaps another one still in use.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "radioCore/stfifo.h"
#include "coreHarness.h"

namespace {

// Exercises a FIFO whose elements lie in one byte area supplied by the caller. An element goes
// through four calls in order: get reserves a place, push commits it with its final length, pop
// hands out the oldest one and free releases it. The fixture opens the handle over its own vector,
// so places can be checked as offsets. Small tests trace single rules with fixed numbers, and the
// last one runs random operations against a model that decides by comparing areas.
class stfifo : public testing::Test {
protected:
    void open(uint32_t numLocs = 256, uint32_t areaSize = 1024) {
        area_.assign(areaSize, 0);
        // Init refuses a handle that is marked open, so the mark is removed first. This lets a
        // test open the same handle again with other sizes.
        stfifo_markClosed(&fifo_);
        ASSERT_EQ(stfifo_init(&fifo_, numLocs, areaSize, area_.data()), 1);
    }
    // For reservations that must succeed. A refusal is reported as a test failure, and the pointer
    // returned is then not usable.
    uint8_t* get(uint32_t size) {
        uint8_t* elem = nullptr;
        EXPECT_EQ(stfifo_get(&fifo_, &elem, size), 1) << size;
        return elem;
    }
    stfifoStat_t status() {
        stfifoStat_t stat{};
        EXPECT_EQ(stfifo_status(&fifo_, &stat), 1);
        return stat;
    }
    uint32_t offset(const uint8_t* elem) const { return static_cast<uint32_t>(elem - area_.data()); }

    // Large: the handle is kept off the stack.
    std::unique_ptr<stfifo_t> storage_ = std::make_unique<stfifo_t>();
    // Refers to the object held by storage_ and so must be declared after it, since members are
    // initialised in the order of declaration.
    stfifo_t& fifo_ = *storage_;
    std::vector<uint8_t> area_;
};

TEST_F(stfifo, openingAndLocations) {
    coreLogCapture log;
    open(256);
    stfifoStat_t stat = status();
    // An empty FIFO has inIdx one location behind outIdx: 255 and 0 with 256 locations. The first
    // reservation moves inIdx on to 0.
    EXPECT_EQ(stat.inIdx, 255u);
    EXPECT_EQ(stat.outIdx, 0u);
    EXPECT_EQ(stat.numLocs, 256u);
    EXPECT_EQ(stat.areaSize, 1024u);
    EXPECT_EQ(stat.isOpen, 1);
    EXPECT_EQ(stat.areaStart, area_.data());
    uint8_t* elem = nullptr;
    uint32_t length = 0;
    // Reading from an empty FIFO has its own result, distinct from the 2 of a refusal, so callers
    // can tell waiting from misuse.
    EXPECT_EQ(stfifo_pop(&fifo_, &elem, &length), STFIFO_EMPTY);
    EXPECT_EQ(stfifo_peek(&fifo_, &elem, &length), STFIFO_EMPTY);
    EXPECT_TRUE(log.texts().empty()) << "an empty FIFO is no fault";

    EXPECT_EQ(stfifo_init(&fifo_, 256, 1024, area_.data()), 2);
    EXPECT_TRUE(log.has("stfifo handle already opened open "));
    stfifo_t other{};
    EXPECT_EQ(stfifo_init(&other, 257, 1024, area_.data()), 2);
    EXPECT_TRUE(log.has("too many locations 257 when max is 256 "));
    EXPECT_EQ(stfifo_init(&other, 0, 1024, area_.data()), 2) << "indexes advance modulo the locations";
    EXPECT_EQ(stfifo_init(&other, 1, 1024, area_.data()), 1);

    EXPECT_EQ(stfifo_close(&fifo_), 1);
    EXPECT_EQ(stfifo_close(&fifo_), 2);
    // Status still works on a closed handle, but the area pointer is gone. The area belongs to the
    // caller, here the fixture's vector.
    EXPECT_EQ(status().isOpen, 0);
    EXPECT_EQ(status().areaStart, nullptr);
    EXPECT_EQ(stfifo_init(&fifo_, 4, 1024, area_.data()), 1) << "a closed handle opens again";
}

TEST_F(stfifo, placementRoundsAndWraps) {
    // With 40 bytes the three elements fill the area exactly: 5 rounded to 8, then 20, then 12.
    // The next one has to wrap to the start.
    open(256, 40);
    uint8_t* elem = nullptr;
    uint32_t length = 0;
    uint8_t* first = get(5);
    EXPECT_EQ(offset(first), 0u);
    EXPECT_EQ(status().bytesUsed, 5u) << "the rounding is not counted";
    ASSERT_EQ(stfifo_push(&fifo_, nullptr, 5), 1);
    EXPECT_EQ(offset(get(20)), 8u) << "writePtr moved by 5 rounded to 8";
    ASSERT_EQ(stfifo_push(&fifo_, nullptr, 20), 1);
    ASSERT_EQ(stfifo_pop(&fifo_, &elem, &length), 1);
    EXPECT_EQ(elem, first);
    EXPECT_EQ(length, 5u);
    ASSERT_EQ(stfifo_free(&fifo_), 1);
    EXPECT_EQ(offset(get(12)), 28u) << "ends exactly at the end of the area";
    ASSERT_EQ(stfifo_push(&fifo_, nullptr, 12), 1);
    ASSERT_EQ(stfifo_pop(&fifo_, &elem, &length), 1);
    ASSERT_EQ(stfifo_free(&fifo_), 1);
    // The write position is 40, and 40 + 8 passes the end. The first element has been released, so
    // the start is free; the 12 bytes still in use lie from 28 on.
    EXPECT_EQ(offset(get(8)), 0u) << "would end past the end: placed at the start";
    const stfifoStat_t stat = status();
    EXPECT_EQ(stat.bytesUsed, 20u);
    EXPECT_EQ(stat.maxBytes, 32u) << "5 + 20, then 20 + 12";
    EXPECT_EQ(stat.maxCount, 1u) << "(inIdx - outIdx) mod numLocs: one less than in use";

    // Moves a pointer on by the size rounded up to a multiple of 4: 5 gives 8, while 4 and 0 stay
    // as they are.
    EXPECT_EQ(stfifo_advance(area_.data(), 5), area_.data() + 8);
    EXPECT_EQ(stfifo_advance(area_.data(), 4), area_.data() + 4);
    EXPECT_EQ(stfifo_advance(area_.data(), 0), area_.data());
}

TEST_F(stfifo, refusals) {
    coreLogCapture log;
    open(4, 64);
    uint8_t* elem = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(stfifo_get(&fifo_, &elem, 65), 2);
    EXPECT_TRUE(log.texts().empty()) << "too large: refused without a trace";
    EXPECT_EQ(stfifo_push(&fifo_, nullptr, 0), 2);
    EXPECT_TRUE(log.has("stfifo element not write reserved "));
    EXPECT_EQ(stfifo_free(&fifo_), 2);
    EXPECT_TRUE(log.has("stfifo not read reserved "));

    // Uses up the four locations with only 16 of the 64 bytes, so the refusal below comes from the
    // locations and not from the space.
    for (int i = 0; i < 4; ++i) {
        get(4);
        ASSERT_EQ(stfifo_push(&fifo_, nullptr, 4), 1);
    }
    log.clear();
    EXPECT_EQ(stfifo_get(&fifo_, &elem, 4), 2);
    EXPECT_TRUE(log.has("stfifo element full "));
    EXPECT_EQ(status().inIdx, 3u) << "nothing changes";

    ASSERT_EQ(stfifo_pop(&fifo_, &elem, &length), 1);
    // The element popped before has not been freed. Its place stays taken until free, and until
    // then no second one is handed out.
    EXPECT_EQ(stfifo_pop(&fifo_, &elem, &length), 2) << "one element in reading at a time";
    EXPECT_TRUE(log.has("stfifo not full 0 :: 3 "));

    EXPECT_EQ(stfifo_resetStats(&fifo_, 1), 1);
    EXPECT_EQ(status().maxBytes, 16u) << "a non-zero flag changes nothing";
    EXPECT_EQ(stfifo_resetStats(&fifo_, 0), 1);
    EXPECT_EQ(status().maxBytes, 0u);
    EXPECT_EQ(status().maxCount, 0u);

    // Flush works although an element is still being read. It returns the indexes to their state
    // after opening and forgets the element, so a pointer obtained earlier must not be used any
    // more.
    ASSERT_EQ(stfifo_flush(&fifo_), 1);
    const stfifoStat_t stat = status();
    EXPECT_EQ(stat.inIdx, 3u);
    EXPECT_EQ(stat.outIdx, 0u);
    EXPECT_EQ(stat.bytesUsed, 0u);
    EXPECT_EQ(stat.isOpen, 1);
    EXPECT_EQ(stfifo_pop(&fifo_, &elem, &length), STFIFO_EMPTY);
    EXPECT_EQ(offset(get(4)), 0u) << "flushed: from the start again";

    stfifo_close(&fifo_);
    log.clear();
    EXPECT_EQ(stfifo_get(&fifo_, &elem, 4), 2);
    EXPECT_EQ(stfifo_push(&fifo_, nullptr, 4), 2);
    // The writing calls and the reading calls trace a closed handle with different texts: get and
    // push give the first, pop, peek and free the second.
    EXPECT_EQ(log.count("stfifo handle not open "), 2u);
    EXPECT_EQ(stfifo_pop(&fifo_, &elem, &length), 2);
    EXPECT_EQ(stfifo_peek(&fifo_, &elem, &length), 2);
    EXPECT_EQ(stfifo_free(&fifo_), 2);
    EXPECT_EQ(log.count("stfifo que handle not open "), 3u);
    EXPECT_EQ(stfifo_resetStats(&fifo_, 0), 2);
    EXPECT_EQ(stfifo_flush(&fifo_), 2);
}

TEST_F(stfifo, allLocationsInUse) {
    coreLogCapture log;
    open(256, 4096);
    // Reservations may follow each other without a push between them. 256 of them take 4 bytes
    // each after rounding, 1024 of 4096, so space is left when the locations run out.
    for (int i = 0; i < 256; ++i) get(1);
    uint8_t* elem = nullptr;
    EXPECT_EQ(stfifo_get(&fifo_, &elem, 1), 2) << "the locations, not the bytes, are used up";
    EXPECT_TRUE(log.has("stfifo element full "));
    // The count is (inIdx - outIdx) mod 256 = 255 with all 256 locations in use.
    EXPECT_EQ(status().maxCount, 255u);
}

TEST_F(stfifo, peekLeavesTheElement) {
    open(8, 64);
    uint8_t* elem = get(6);
    memcpy(elem, "packet", 6);
    ASSERT_EQ(stfifo_push(&fifo_, nullptr, 6), 1);
    uint8_t* seen = nullptr;
    uint32_t length = 0;
    // Peek twice and then pop must give the same element, so peek neither removes it nor marks it
    // as being read.
    ASSERT_EQ(stfifo_peek(&fifo_, &seen, &length), 1);
    ASSERT_EQ(stfifo_peek(&fifo_, &seen, &length), 1);
    ASSERT_EQ(stfifo_pop(&fifo_, &seen, &length), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(seen), length), "packet");
    EXPECT_EQ(stfifo_pop(&fifo_, &seen, &length), STFIFO_EMPTY);
}

// A push longer than its reservation would otherwise count an element whose length was
// never set; refused, it stays reserved and can be pushed again.
TEST_F(stfifo, tooLongPushLeavesTheReservation) {
    coreLogCapture log;
    open(8, 64);
    uint8_t* elem = nullptr;
    uint32_t length = 0;
    get(8);
    ASSERT_EQ(stfifo_push(&fifo_, nullptr, 8), 1);
    ASSERT_EQ(stfifo_pop(&fifo_, &elem, &length), 1);
    ASSERT_EQ(stfifo_free(&fifo_), 1);

    get(4);
    EXPECT_EQ(stfifo_push(&fifo_, nullptr, 5), 2);
    EXPECT_TRUE(log.has("stfifo element reseved size 4, push size too big at 5"));
    EXPECT_EQ(stfifo_pop(&fifo_, &elem, &length), STFIFO_EMPTY) << "not counted as committed";
    // The same reservation is pushed again with a length that fits. A push may be shorter than its
    // reservation, and pop then reports 3, not 4.
    ASSERT_EQ(stfifo_push(&fifo_, nullptr, 3), 1);
    ASSERT_EQ(stfifo_pop(&fifo_, &elem, &length), 1);
    EXPECT_EQ(length, 3u);
}

// The free-space test counts reserved sizes only: here 16 bytes of 64 are free by count,
// but the place behind the newest element still holds the second one.
TEST_F(stfifo, aReservationNeverOverlapsAnElementInUse) {
    coreLogCapture log;
    open(8, 64);
    uint8_t* elem = nullptr;
    uint32_t length = 0;
    uint8_t* a = get(24);
    ASSERT_EQ(stfifo_push(&fifo_, nullptr, 24), 1);
    uint8_t* b = get(24);
    ASSERT_EQ(stfifo_push(&fifo_, nullptr, 24), 1);
    ASSERT_EQ(stfifo_pop(&fifo_, &elem, &length), 1);
    ASSERT_EQ(stfifo_free(&fifo_), 1);
    EXPECT_EQ(get(24), a) << "48 + 24 passes the end: placed at the start, where a was";
    ASSERT_EQ(stfifo_push(&fifo_, nullptr, 24), 1);
    // The 16 free bytes lie at offsets 48 to 63, but a new element goes behind the newest one, at
    // 24, where b still occupies 24 to 47. Testing only the byte count would hand out b's memory.
    EXPECT_EQ(stfifo_get(&fifo_, &elem, 16), 2) << "it would lie over b at offset 24";
    EXPECT_TRUE(log.has("stfifo no room for 16 bytes at offset 24 "));
    ASSERT_EQ(stfifo_pop(&fifo_, &elem, &length), 1);
    EXPECT_EQ(elem, b);
    ASSERT_EQ(stfifo_free(&fifo_), 1);
    EXPECT_EQ(offset(get(16)), 24u) << "b released: the place is free";
}

// A cancelled reservation leaves the FIFO as before it: the next reservation takes the
// same location and place, also after a wrap to the start.
TEST_F(stfifo, cancelGivesTheReservationBack) {
    coreLogCapture log;
    open(8, 64);
    uint8_t* elem = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(stfifo_cancel(&fifo_), 2) << "nothing reserved";
    get(24);
    ASSERT_EQ(stfifo_push(&fifo_, nullptr, 24), 1);
    uint8_t* b = get(24);
    ASSERT_EQ(stfifo_push(&fifo_, nullptr, 24), 1);
    ASSERT_EQ(stfifo_pop(&fifo_, &elem, &length), 1);
    ASSERT_EQ(stfifo_free(&fifo_), 1);
    // Taken with only b left and the write position at 48. The following reservation wraps to 0
    // and its cancel has to undo all of that.
    const stfifoStat_t before = status();
    EXPECT_EQ(offset(get(24)), 0u) << "48 + 24 passes the end";
    ASSERT_EQ(stfifo_cancel(&fifo_), 1);
    EXPECT_EQ(status().inIdx, before.inIdx);
    EXPECT_EQ(status().bytesUsed, before.bytesUsed);
    EXPECT_EQ(stfifo_push(&fifo_, nullptr, 0), 2) << "no reservation to commit";
    // 48 + 16 = 64 just fits. Had cancel kept the write position of the wrapped reservation, this
    // one would land near the start.
    EXPECT_EQ(offset(get(16)), 48u) << "placed behind b again, not at the start";
    ASSERT_EQ(stfifo_push(&fifo_, nullptr, 16), 1);
    ASSERT_EQ(stfifo_pop(&fifo_, &elem, &length), 1);
    EXPECT_EQ(elem, b);
    ASSERT_EQ(stfifo_free(&fifo_), 1);
    ASSERT_EQ(stfifo_pop(&fifo_, &elem, &length), 1);
    EXPECT_EQ(length, 16u);
}

// Empty elements (an encoder may hand over an empty frame) take no bytes and block no one.
TEST_F(stfifo, emptyElements) {
    open(8, 16);
    uint8_t* elem = nullptr;
    // Preset to 1 so that the 0 expected below must have been written by pop.
    uint32_t length = 1;
    get(0);
    ASSERT_EQ(stfifo_push(&fifo_, nullptr, 0), 1);
    // The empty element holds a location but moves the write position by nothing, so 16 bytes fit
    // into an area of 16.
    EXPECT_EQ(offset(get(16)), 0u) << "the whole area is still free";
    ASSERT_EQ(stfifo_push(&fifo_, nullptr, 16), 1);
    ASSERT_EQ(stfifo_pop(&fifo_, &elem, &length), 1);
    EXPECT_EQ(length, 0u);
    ASSERT_EQ(stfifo_free(&fifo_), 1);
    ASSERT_EQ(stfifo_pop(&fifo_, &elem, &length), 1);
    EXPECT_EQ(length, 16u);
}

// The reference: the live elements in order, with the documented placement; whether a
// reservation is possible is decided by intersecting areas, not by the FIFO's own rule.
struct referenceFifo {
    struct element {
        uint32_t offset;
        uint32_t size;
        uint32_t length;
        uint32_t state;
        uint8_t tag;
    };
    uint32_t numLocs;
    uint32_t areaSize;
    uint32_t writeOffset = 0;
    std::deque<element> live;

    uint32_t bytesUsed() const {
        uint32_t sum = 0;
        for (const element& e : live) sum += e.size;
        return sum;
    }
    // Counts elements that are ready to be read. One still reserved for writing or already being
    // read does not count, so 0 can mean that live is not empty.
    uint32_t committed() const {
        uint32_t n = 0;
        for (const element& e : live) n += e.state == STFIFO_ELEM_FULL;
        return n;
    }
    // Where a reservation goes, and whether it may.
    bool place(uint32_t size, uint32_t* at) const {
        // The wrap is decided with the rounded size. In an area of 130 with the write offset at
        // 124, 6 bytes would end exactly at 130, but they round to 8, and 132 passes the end, so
        // they go to 0.
        const uint32_t rounded = (size + 3) & ~3u;
        *at = writeOffset + rounded > areaSize ? 0 : writeOffset;
        // The subtraction cannot go below zero, because live elements do not overlap and so never
        // sum up to more than the area.
        if (size > areaSize - bytesUsed() || live.size() == numLocs) return false;
        for (const element& e : live) {
            // Two areas overlap when each starts before the other ends. An element at 0 with 24
            // bytes and one at 24 only touch, and that is allowed.
            if (*at < e.offset + e.size && e.offset < *at + size) return false;
        }
        return true;
    }
};

TEST_F(stfifo, randomRunAgainstAReference) {
    // The fixed seed makes a run repeatable, so the step number in a failure message leads to the
    // same operation again.
    std::mt19937 random(2024);
    // The three shapes stress different limits: plenty of locations, only six so that they can run
    // out before the space, and an area of 130 bytes that is not a multiple of 4.
    for (const auto& [numLocs, areaSize] : {std::pair{256u, 4096u}, {6u, 1000u}, {17u, 130u}}) {
        open(numLocs, areaSize);
        referenceFifo ref{numLocs, areaSize, 0, {}};
        uint8_t nextTag = 1;
        bool reserved = false, reading = false;
        for (int step = 0; step < 40000; ++step) {
            // The number chooses an operation, but reserved and reading decide whether it is
            // possible, and an impossible one falls through to the next branch. With a reservation
            // open, for example, 10 commits it instead of reserving again. 97 and 98 do nothing.
            const int op = static_cast<int>(random() % 100);
            uint8_t* elem = nullptr;
            uint32_t length = 0;
            if (op < 35 && !reserved) {
                const uint32_t size = 1 + random() % (areaSize / 3);
                uint32_t at = 0;
                const bool possible = ref.place(size, &at);
                ASSERT_EQ(stfifo_get(&fifo_, &elem, size), possible ? 1 : 2) << step;
                if (!possible) continue;
                ASSERT_EQ(offset(elem), at);
                // Fills the whole reservation with the element's tag. A later reservation that
                // overlapped it would overwrite these bytes, and reading would notice.
                memset(elem, nextTag, size);
                ref.live.push_back({at, size, 0, STFIFO_ELEM_WRITE_RESERVED, nextTag++});
                ref.writeOffset = at + ((size + 3) & ~3u);
                reserved = true;
            } else if (op < 60 && reserved) {
                referenceFifo::element& newest = ref.live.back();
                // About one push in eight is a byte too long and must be refused with the
                // reservation kept. The others take a length from 0 up to the full size.
                const uint32_t pushed = random() % 8 == 0 ? newest.size + 1 : random() % (newest.size + 1);
                const bool fits = pushed <= newest.size;
                ASSERT_EQ(stfifo_push(&fifo_, nullptr, pushed), fits ? 1 : 2) << step;
                if (!fits) continue;
                newest.length = pushed;
                newest.state = STFIFO_ELEM_FULL;
                reserved = false;
            } else if (op < 85 && !reading) {
                const bool peek = op >= 80;
                const int result = peek ? stfifo_peek(&fifo_, &elem, &length) : stfifo_pop(&fifo_, &elem, &length);
                // An element that is only reserved does not count, so the FIFO must report empty
                // although the model still lists it.
                if (ref.committed() == 0) {
                    ASSERT_EQ(result, STFIFO_EMPTY) << step;
                    continue;
                }
                // There is at most one open reservation, and it is the newest. With something
                // committed and nothing being read, the front is a committed element.
                referenceFifo::element& oldest = ref.live.front();
                ASSERT_EQ(result, oldest.state == STFIFO_ELEM_FULL ? 1 : 2) << step;
                if (result != 1) continue;
                ASSERT_EQ(offset(elem), oldest.offset);
                ASSERT_EQ(length, oldest.length);
                // Checks the reserved size, not just the pushed length, because the bytes behind a
                // short push belong to the element as well.
                for (uint32_t i = 0; i < oldest.size; ++i)
                    ASSERT_EQ(elem[i], oldest.tag) << "element overwritten at step " << step;
                if (!peek) {
                    oldest.state = STFIFO_ELEM_READ_RESERVED;
                    reading = true;
                }
            } else if (op < 97 && reading) {
                ASSERT_EQ(stfifo_free(&fifo_), 1) << step;
                ref.live.pop_front();
                reading = false;
            } else if (op == 99) {
                ASSERT_EQ(stfifo_flush(&fifo_), 1);
                ref.live.clear();
                ref.writeOffset = 0;
                reserved = reading = false;
            }
            const stfifoStat_t stat = status();
            ASSERT_EQ(stat.bytesUsed, ref.bytesUsed()) << step;
            // Ties the indexes to the model: going on from outIdx by the number of live elements
            // must lead to the location after inIdx. With 6 locations, outIdx 4 and three
            // elements, both sides give 1, so inIdx is 0.
            ASSERT_EQ((stat.outIdx + ref.live.size()) % numLocs, (stat.inIdx + 1) % numLocs) << step;
        }
        stfifo_close(&fifo_);
    }
}

}  // namespace
