// The memory manager: hand-out order, best fit, release, pairs, segments, copies, the
// grant counter, the prints and the traces, and the card's release of DMA buffers.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fakeClock.h"
#include "recorders.h"
#include "services/memMgrQM.h"

namespace {

// Lets a test preset the grant counter, which otherwise takes 2^32 hand-outs to wrap.
class presetManager : public memMgrQM {
public:
    // The next hand-out gets the value after this one: a preset of 0xFFFFFFFE gives the grant
    // 0xFFFFFFFF.
    void presetGrantCounter(uint32_t value) { grantCounter_ = value; }
};

// A manager whose heap is exhausted: it attaches nothing.
class exhaustedManager : public memManagerBase {
public:
    // The result is the number of bytes granted. The caller compares it with the size asked for,
    // hence the "(0 != 64)" in the report below.
    int grantMemory(memDescriptor*, int32_t) override { return 0; }
};

// The card's DMA memory: buffers at bus addresses from 0x10000000 on, while it has any
// to give; the handles it was asked to release.
class countingCard : public dmaMemory {
public:
    int dmaMalloc(uint32_t size, uint32_t* physical, void** user, uint32_t* handle) override {
        // Fails before it touches the output arguments.
        if (buffersLeft == 0) return -16;
        --buffersLeft;
        // The bus address and the handle are worked out after this, so the first buffer has handle
        // 1 and address 0x10010000. Growing the outer vector moves the inner ones without moving
        // their bytes, so pointers already given out stay valid.
        buffers.emplace_back(size, 0);
        *physical = 0x10000000u + 0x10000u * static_cast<uint32_t>(buffers.size());
        *user = buffers.back().data();
        *handle = static_cast<uint32_t>(buffers.size());
        return 0;
    }
    // Only notes the handle; the bytes stay in buffers, and any handle is accepted.
    int dmaFree(uint32_t handle) override {
        handles.push_back(handle);
        return 0;
    }
    int buffersLeft = 100;
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<uint32_t> handles;
};

// The manager's print as a string, which lets the tests see the groups and their free stacks.
std::string printed(const memManagerBase& manager) {
    std::ostringstream out;
    manager.memMgrPrint(out);
    return out.str();
}

TEST(memManager, handOutKeepsIdentityAndRenewsTheGrant) {
    memMgrQM manager;
    memDescriptor* d = manager.buffGetBySize(64);
    ASSERT_NE(d, nullptr);
    // The id counts through the whole manager from 1, the refID within a group from 0.
    EXPECT_EQ(d->memDescGetId(), 1);
    EXPECT_EQ(d->refID, 0);
    EXPECT_EQ(d->memDescGetGrant(), 1u);
    EXPECT_STREQ(d->name, "UNK");
    EXPECT_EQ(d->memDescSize(), 64u);
    EXPECT_NE(d->memDescData(), nullptr);

    // Two kinds of fields are set here: the owner and the offset are cleared at the next hand-out,
    // the status and the used length are not.
    d->ownerID = 7;
    d->status = 203;
    d->usedLength = 12;
    d->memDescSetOffset(10);
    // Kept because the release sets the caller's pointer to null, while the descriptor itself
    // lives on in the manager.
    memDescriptor* const first = d;
    ASSERT_EQ(manager.memDescRelease(&d), 0);
    EXPECT_EQ(d, nullptr);
    // A grant of 0 marks a descriptor that is not handed out.
    EXPECT_EQ(first->memDescGetGrant(), 0u);
    EXPECT_STREQ(first->name, "free");

    d = manager.buffGetBySize(64);
    ASSERT_EQ(d, first);
    EXPECT_EQ(d->memDescGetId(), 1);
    EXPECT_EQ(d->refID, 0);
    EXPECT_EQ(d->memDescGetGrant(), 2u);
    EXPECT_EQ(d->ownerID, 0) << "cleared at each hand-out";
    EXPECT_EQ(d->offset, 0u);
    EXPECT_EQ(d->status, 203) << "user fields keep their values";
    EXPECT_EQ(d->usedLength, 12);
}

TEST(memManager, freeStackIsLastInFirstOut) {
    memMgrQM manager;
    // Makes refIDs 0, 1 and 2 in that order, so 2 lies on top of the stack.
    ASSERT_EQ(manager.createMemDesc(3, 128), 0);
    memDescriptor* a = manager.buffGetByIndex(0);
    memDescriptor* b = manager.buffGetByIndex(0);
    EXPECT_EQ(a->refID, 2) << "a new group hands out its last-created descriptor first";
    EXPECT_EQ(b->refID, 1);
    memDescriptor* const heldA = a;
    memDescriptor* const heldB = b;
    // Released a first and b second, so b comes back first.
    manager.memDescRelease(&a);
    manager.memDescRelease(&b);
    EXPECT_EQ(manager.buffGetByIndex(0), heldB);
    EXPECT_EQ(manager.buffGetByIndex(0), heldA);
    // The one descriptor of the three that was not taken before; after it the stack is empty.
    EXPECT_EQ(manager.buffGetByIndex(0)->refID, 0);
    EXPECT_EQ(manager.buffGetByIndex(0)->refID, 3) << "an empty stack makes another descriptor";
    EXPECT_EQ(manager.buffGetByIndex(1), nullptr) << "no such group";
}

TEST(memManager, bestFitTable) {
    struct findCase {
        int32_t size;
        int group;
    };
    memMgrQM manager;
    // Made out of order, so that group 0 holds 512 bytes, group 1 holds 64 and group 2 holds 128.
    // Size 100 must therefore find group 2, although group 0 comes first and is large enough.
    for (int32_t size : {512, 64, 128}) ASSERT_EQ(manager.createMemDesc(1, size), 0);
    const findCase cases[] = {{100, 2}, {1, 1}, {64, 1}, {65, 2}, {128, 2}, {129, 0}, {512, 0}, {513, -1}};
    for (const findCase& c : cases) EXPECT_EQ(manager.memMgrFindGroup(c.size), c.group) << c.size;
}

TEST(memManager, bySizeUsesTheBestFitOrMakesAnExactGroup) {
    memMgrQM manager;
    ASSERT_EQ(manager.createMemDesc(1, 64), 0);
    ASSERT_EQ(manager.createMemDesc(1, 512), 0);
    // 64 is too small, so the 512 byte group serves the request and no group of 100 is made.
    memDescriptor* d = manager.buffGetBySize(100);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->memDescSize(), 512u);

    memMgrQM small;
    ASSERT_EQ(small.createMemDesc(1, 64), 0);
    // No group is large enough here, so a second one of exactly 100 bytes is made.
    d = small.buffGetBySize(100);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->memDescSize(), 100u);
    EXPECT_EQ(d->sizeGroup, 1u);
    EXPECT_EQ(small.memMgrFindGroup(100), 1);
}

TEST(memManager, sizesOfZeroOrBelowAreRefused) {
    recordingSyslog sink;
    ErrTrcLog log(&sink);
    memMgrQM manager;
    manager.memMgrSetLog(nullptr, &log);
    EXPECT_EQ(manager.createMemDesc(1, -5), 1);
    EXPECT_EQ(manager.createMemDesc(1, 0), 1);
    EXPECT_EQ(manager.buffGetBySize(0), nullptr);
    EXPECT_EQ(manager.buffGetBySize(-1), nullptr);
    EXPECT_EQ(manager.buffGetBySize(INT_MIN), nullptr);
    memDescriptor* d = nullptr;
    EXPECT_EQ(manager.bufGetMinSize(&d, 0), 1);
    EXPECT_EQ(printed(manager), "") << "no group of such a size is made";
    // Six calls were refused but only two entries were written; the first belongs to the size of
    // -5.
    ASSERT_EQ(sink.entries().size(), 2u);
    EXPECT_EQ(sink.entries()[0].priority, 3 | 8);
    // The text ends before the line number, so that moving code in the manager does not break the
    // test.
    EXPECT_NE(sink.entries()[0].text.find("Err #24002 in memManagerBase::createMemDesc() - line "),
              std::string::npos);
    EXPECT_NE(sink.entries()[0].text.find(": Could not allocate memory (0 != -5)"), std::string::npos);
}

TEST(memManager, failedGrantIsReportedAndHandsOutNothing) {
    // This manager was given no log, so its report goes to the standard output.
    testing::internal::CaptureStdout();
    exhaustedManager manager;
    EXPECT_EQ(manager.createMemDesc(2, 64), 1);
    EXPECT_EQ(manager.buffGetBySize(64), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERR #24002 in memManagerBase::createMemDesc() - line "), std::string::npos) << out;
    EXPECT_NE(out.find(": Could not allocate memory (0 != 64)"), std::string::npos) << out;
    // The group itself stays, with nothing in it and nothing on its free stack.
    EXPECT_EQ(printed(manager), " group 0\n Free items:\n") << "the descriptor without memory is gone";
}

TEST(memManager, minSizeKeepsReplacesOrRefuses) {
    memMgrQM manager;
    memDescriptor* d = nullptr;
    ASSERT_EQ(manager.bufGetMinSize(&d, 200), 0);
    ASSERT_NE(d, nullptr);
    memDescriptor* const first = d;
    const uint32_t grant = d->memDescGetGrant();
    // A mark in the data, to show below that the buffer was neither replaced nor cleared.
    d->memDescData()[0] = 0x5A;

    EXPECT_EQ(manager.bufGetMinSize(&d, 150), 0);
    EXPECT_EQ(d, first);
    EXPECT_EQ(d->memDescGetGrant(), grant) << "a large enough descriptor stays as it is";
    EXPECT_EQ(d->memDescData()[0], 0x5A);

    // 300 is more than the 200 bytes held, so the old descriptor is released and another takes its
    // place.
    EXPECT_EQ(manager.bufGetMinSize(&d, 300), 0);
    EXPECT_NE(d, first);
    EXPECT_EQ(d->memDescSize(), 300u);
    EXPECT_EQ(first->memDescGetGrant(), 0u);
    EXPECT_STREQ(first->name, "free");

    // Beyond the int32 range a size would turn negative and fetch a buffer too small.
    EXPECT_EQ(manager.bufGetMinSize(&d, 0x80000000u), 1);
    // The caller's pointer is cleared on a refusal as well, so it must be checked after each call.
    EXPECT_EQ(d, nullptr);
}

TEST(memManager, releaseTwiceNullAndForeign) {
    memMgrQM manager;
    memDescriptor* d = manager.buffGetBySize(64);
    // A second pointer to the same descriptor, since the release clears the one it is given.
    memDescriptor* again = d;
    ASSERT_EQ(manager.memDescRelease(&d), 0);
    EXPECT_EQ(manager.memDescRelease(&again), -1);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(manager.memDescRelease(&again), 0) << "a null pointer";
    // Had the second release put it on the free stack again, the list would show it twice and it
    // could be handed to two users.
    EXPECT_EQ(printed(manager).substr(printed(manager).find(" Free")), " Free items: 0\n")
        << "released once only";

    // Fixes the time stamp in the trace line compared below.
    fakeClock clock;
    memMgrQM other;
    memDescriptor* foreign = other.buffGetBySize(64);
    memDescriptor* const held = foreign;
    memMgrQM empty;
    testing::internal::CaptureStdout();
    EXPECT_EQ(empty.memDescRelease(&foreign), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "       1.000000: Memory descriptor references invalid size group.\n");
    // Unlike a second release, which clears the pointer, a refused foreign one leaves it alone.
    EXPECT_EQ(foreign, held) << "the pointer keeps the descriptor";
    EXPECT_EQ(printed(empty), "");

    // A manager with a group of that index must not take another's descriptor onto its
    // free stack: it would hand out its own held descriptor a second time.
    memMgrQM busy;
    memDescriptor* own = busy.buffGetBySize(64);
    foreign = held;
    // Anything but 0 counts as handed out, so the release cannot be refused merely as a second
    // one.
    foreign->grantInstance = 5;
    testing::internal::CaptureStdout();
    EXPECT_EQ(busy.memDescRelease(&foreign), -1);
    testing::internal::GetCapturedStdout();
    // Own is still held, so the manager has to make another descriptor. Own and the foreign one
    // share the same group index and refID, which is how a wrongly accepted release would bring
    // own back.
    memDescriptor* next = busy.buffGetBySize(64);
    EXPECT_NE(next, own);
}

TEST(memManager, pairReleaseClearsBothLinks) {
    memMgrQM manager;
    memDescriptor* request = manager.buffGetBySize(64);
    memDescriptor* response = manager.buffGetBySize(256);
    // The links are set by hand in both directions; the release follows the one from the request
    // to the response.
    request->partner = response;
    response->partner = request;
    memDescriptor* const heldResponse = response;
    memDescriptor* const heldRequest = request;
    EXPECT_EQ(manager.memDescReleasePair(&request), 0);
    EXPECT_EQ(request, nullptr);
    EXPECT_EQ(heldRequest->partner, nullptr);
    EXPECT_EQ(heldResponse->partner, nullptr);
    EXPECT_EQ(heldRequest->memDescGetGrant(), 0u);
    EXPECT_EQ(heldResponse->memDescGetGrant(), 0u);

    memDescriptor* lone = manager.buffGetBySize(64);
    EXPECT_EQ(manager.memDescReleasePair(&lone), 0) << "no partner";
    memDescriptor* none = nullptr;
    EXPECT_EQ(manager.memDescReleasePair(&none), 0);

    // A partner that was released already makes the pair's result -1.
    request = manager.buffGetBySize(64);
    response = manager.buffGetBySize(256);
    request->partner = response;
    // Puts the response into the state of a released descriptor without going through the manager.
    response->grantInstance = 0;
    EXPECT_EQ(manager.memDescReleasePair(&request), -1);
    // The request's pointer is cleared even though the result is -1.
    EXPECT_EQ(request, nullptr);
}

// One layout of a 512 byte buffer. The offsets and sizes are compared only where the result is 0.
struct segmentCase {
    const char* what;
    int32_t count;
    int32_t start;
    // Ends with 0; segments beyond the list repeat its last length, or have length 0 if the list
    // is empty.
    std::vector<int32_t> lengths;
    int result;
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> sizes;
};

TEST(memManager, segmentLayoutTable) {
    // Segments follow each other without gaps. From 12, two of 250 end at 512 and just fit; from
    // 64, three of 200 would end at 664 and are refused.
    const segmentCase cases[] = {
        {"repeating length", 3, 64, {100, 0}, 0, {64, 164, 264}, {100, 100, 100}},
        {"list then repeat", 4, 0, {100, 50, 0}, 0, {0, 100, 150, 200}, {100, 50, 50, 50}},
        {"no lengths", 2, 8, {0}, 0, {8, 8}, {0, 0}},
        {"exactly to the end", 2, 12, {250, 250, 0}, 0, {12, 262}, {250, 250}},
        {"runs past the end", 3, 64, {200, 0}, 1, {}, {}},
        {"starts past the end", 1, 513, {0}, 1, {}, {}},
        {"negative start", 1, -1, {10, 0}, 1, {}, {}},
        {"negative count", -1, 0, {10, 0}, 1, {}, {}},
    };
    for (const segmentCase& c : cases) {
        SCOPED_TRACE(c.what);
        memMgrQM manager;
        memDescriptor* d = manager.buffGetBySize(512);
        ASSERT_EQ(d->memDescSetSegments(c.count, c.start, c.lengths.data()), c.result);
        if (c.result != 0) continue;
        ASSERT_EQ(d->segments.size(), c.offsets.size());
        for (size_t i = 0; i < c.offsets.size(); ++i) {
            const memSegment* s = d->segments[i];
            EXPECT_EQ(s->memSegOffset(), c.offsets[i]);
            EXPECT_EQ(s->memSegLength(), c.sizes[i]);
            // The bytes from the start of the segment to the end of the buffer, not what is left
            // after the segment.
            EXPECT_EQ(s->remaining, 512 - c.offsets[i]);
            EXPECT_EQ(s->memSegAddr(), d->memDescData() + c.offsets[i]);
            EXPECT_EQ(s->owner, d);
        }
    }
}

TEST(memManager, segmentRecordsMoveToTheSpareListAndBack) {
    memMgrQM manager;
    memDescriptor* d = manager.buffGetBySize(512);
    const int32_t lengths[] = {100, 0};
    ASSERT_EQ(d->memDescSetSegments(3, 64, lengths), 0);
    // A copy of the pointers, to check below that the same records are used again and in the same
    // order.
    const std::vector<memSegment*> made = d->segments;
    EXPECT_EQ(d->segments[2]->remaining, 248u);
    // The third segment starts at 264, so 512 - 264 = 248 bytes are the most it can have.
    EXPECT_EQ(d->segments[2]->memSegSetLength(1000), 248u) << "never past the buffer";

    ASSERT_EQ(d->memDescSetSegments(1, 64, lengths), 0);
    EXPECT_EQ(d->segments.size(), 1u);
    // Records that are not needed are kept in their order, not freed.
    EXPECT_EQ(d->spareSegments, (std::vector<memSegment*>{made[1], made[2]}));
    ASSERT_EQ(d->memDescSetSegments(3, 64, lengths), 0);
    EXPECT_EQ(d->segments, made);
    EXPECT_TRUE(d->spareSegments.empty());
    EXPECT_EQ(d->segmentCount, 3) << "no new records";

    memDescriptor bare(64);
    EXPECT_EQ(bare.memDescSetSegments(2, 0, lengths), 1) << "no memory attached";
    // The records are made even though the layout fails, so the result has to be checked before
    // they are used.
    EXPECT_EQ(bare.segments.size(), 2u);
}

TEST(memManager, offsetStaysInsideTheBuffer) {
    memMgrQM manager;
    memDescriptor* d = manager.buffGetBySize(64);
    // The valid offsets are 0 to 63. A value of 64 is ignored and the old offset stays.
    d->memDescSetOffset(64);
    EXPECT_EQ(d->offset, 0u);
    d->memDescSetOffset(63);
    EXPECT_EQ(d->memDescDataAtOffset(), d->memDescData() + 63);
    memDescriptor bare(64);
    EXPECT_EQ(bare.memDescData(), nullptr);
    EXPECT_EQ(bare.memDescDataAtOffset(), nullptr);
    // The size is that of the attached memory, not the number given to the constructor.
    EXPECT_EQ(bare.memDescSize(), 0u);
}

TEST(memManager, copyGivesTheDestinationTheSourceBytes) {
    memMgrQM manager;
    memDescriptor* source = manager.buffGetBySize(100);
    for (int i = 0; i < 100; ++i) source->memDescData()[i] = static_cast<uint8_t>(i);
    memDescriptor* destination = nullptr;
    const int32_t lengths[] = {40, 0};
    // The destination starts out null, so the copy also has to get it a buffer. Two segments of 40
    // from offset 10 start at 10 and 50.
    EXPECT_EQ(manager.memDescCopy(source, &destination, 2, 10, lengths), 0);
    ASSERT_NE(destination, nullptr);
    ASSERT_NE(destination, source);
    EXPECT_EQ(memcmp(destination->memDescData(), source->memDescData(), 100), 0);
    ASSERT_EQ(destination->segments.size(), 2u);
    EXPECT_EQ(destination->segments[1]->memSegOffset(), 50u);

    memDescriptor* const held = destination;
    EXPECT_EQ(manager.memDescCopy(nullptr, &destination, 1, 0, lengths), 1);
    EXPECT_EQ(destination, nullptr);
    // The pointer was cleared without a release, so a caller that still needs that descriptor must
    // keep a pointer of its own, as held does here.
    EXPECT_NE(held->memDescGetGrant(), 0u) << "the descriptor it held is not released";
}

TEST(memManager, grantCounterSkipsZero) {
    presetManager manager;
    manager.presetGrantCounter(0xFFFFFFFEu);
    memDescriptor* d = manager.buffGetBySize(64);
    EXPECT_EQ(d->memDescGetGrant(), 0xFFFFFFFFu);
    manager.memDescRelease(&d);
    d = manager.buffGetBySize(64);
    // The counter wraps from 0xFFFFFFFF to 0, which would mark the descriptor as free, so it moves
    // on to 1.
    EXPECT_EQ(d->memDescGetGrant(), 1u);
}

TEST(memManager, printIsByteExact) {
    memMgrQM manager;
    ASSERT_EQ(manager.createMemDesc(2, 64), 0);
    ASSERT_EQ(manager.createMemDesc(1, 128), 0);
    // Takes the top of the stack, refID 1, which is id 2 in the print. The next call takes refID 0
    // and gives it back, so that one shows as "free", while id 3 was never handed out and has no
    // name yet.
    memDescriptor* d = manager.buffGetByIndex(0);
    d->ownerID = 7;
    d->name = "console";
    memDescriptor* r = manager.buffGetByIndex(0);
    manager.memDescRelease(&r);

    std::ostringstream out;
    // With the stream set to hex, a print that used its format would show sizes as hex, and one
    // that reset it would turn the final ff into 255.
    out << std::hex;
    manager.memMgrPrint(out);
    out << 255;
    EXPECT_EQ(out.str(),
              " group 0\n"
              "id:01 refID:0 grant:00000 size:   64 owner ID: 0 name: free\n"
              "id:02 refID:1 grant:00001 size:   64 owner ID: 7 name: console\n"
              " Free items: 0\n"
              " group 1\n"
              "id:03 refID:0 grant:00000 size:  128 owner ID: 0 name: (null)\n"
              " Free items: 0\n"
              "ff")
        << "the stream's own format is left as it was";
}

TEST(memManager, tracesFollowTheLevel) {
    fakeClock clock;
    traceLevel level{3};
    memMgrQM manager;
    manager.memMgrSetLog(&level, nullptr);
    memDescriptor* d = manager.buffGetBySize(64);
    testing::internal::CaptureStdout();
    // The second release through this pointer is the one that is traced; the first leaves no line
    // at this level.
    memDescriptor* again = d;
    manager.memDescRelease(&d);
    manager.memDescRelease(&again);
    manager.buffGetByIndex(9);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "       1.000000: Memory descriptor is already deallocated.\n"
              "       1.000000: buffGetByIndex: invalid index (9)\n");

    // Creating a descriptor is traced at this level.
    level = 5;
    testing::internal::CaptureStdout();
    manager.createMemDesc(1, 32);
    const std::string out = testing::internal::GetCapturedStdout();
    // Addresses are printed as the low 32 bits of the pointer, whatever its width.
    const memDescriptor* made = manager.buffGetBySize(32);
    // Goes through int because the address is printed as a signed decimal and may come out
    // negative.
    const auto low = static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(made)));
    EXPECT_NE(out.find("Addr=" + std::to_string(low) + "  size=32\n"), std::string::npos) << out;
    // Searching backwards from position 0 can only match at the very start, so this checks how the
    // output begins.
    EXPECT_EQ(out.rfind("       1.000000: Creating descriptors q=1, size=32\n"
                        "       1.000000: Memory granted. 32 bytes in DERIVED (memManagerMarovane) class\n"
                        "       1.000000: Descriptor created. UniqueID:2  Addr=",
                        0),
              0u)
        << out;
}

TEST(memManager, buffersAreTheCardsDmaMemoryWhileItHasSome) {
    struct grantCase {
        const char* name;
        bool card;
        int buffersLeft;
        uint32_t physical;  // of the descriptor
        uint32_t handle;
    };
    const grantCase cases[] = {
        {"card with DMA memory", true, 1, 0x10010000u, 1},
        {"card without DMA memory", true, 0, 0, 0},
        {"no card", false, 1, 0, 0},
    };
    // 64 and 200 add up to 264, the whole buffer, and put the second segment at offset 64.
    const int32_t lengths[] = {64, 200, 0};
    for (const grantCase& c : cases) {
        SCOPED_TRACE(c.name);
        countingCard card;
        card.buffersLeft = c.buffersLeft;
        memMgrQM manager;
        if (c.card) manager.memMgrSetPci(&card);
        memDescriptor* md = nullptr;
        ASSERT_EQ(manager.bufGetMinSize(&md, 264), 0);
        EXPECT_EQ(md->memDescSize(), 264u);
        EXPECT_EQ(md->physAddr, c.physical);
        EXPECT_EQ(md->memDescHandle(), c.handle);
        // Without a handle the bytes do not come from the card, and there is no buffer of it to
        // compare with.
        if (c.handle) {
            EXPECT_EQ(md->memDescData(), card.buffers[0].data());
        }
        ASSERT_EQ(md->memDescSetSegments(2, 0, lengths), 0);
        // With the card this is 0x10010040. Without DMA memory the base is 0, so the offset alone
        // remains.
        EXPECT_EQ(md->segments[1]->memSegPhysAddr(), c.physical ? c.physical + 64 : 64u)
            << "a segment's bus address is the buffer's plus its offset";
    }
}

TEST(memManager, releaseMemoryGoesToTheCard) {
    memMgrQM manager;
    EXPECT_EQ(manager.releaseMemory(0, 77), 0) << "no card";
    countingCard card;
    manager.memMgrSetPci(&card);
    // The card is given the handle only; the first argument does not reach it.
    EXPECT_EQ(manager.releaseMemory(3, 0x1234), 0);
    EXPECT_EQ(card.handles, std::vector<uint32_t>{0x1234});
    // The base class has no card to pass the handle to and reports success.
    memManagerBase base;
    EXPECT_EQ(base.releaseMemory(0, 5), 0);
}

}  // namespace
