// The byte queue of core message records: its edge cases, a model check against a plain
// list of records, whole-or-nothing batches and the status print.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "coreIo.h"
#include "coreLink/eexMsgQueue.h"

namespace {

// One record {outputTo, msgLen, msgLen bytes}, word-aligned, its bytes derived from seed.
class testRecord {
public:
    // Keeps the body twice: plain in data_ for comparing, and behind its header in words_, whose
    // uint32_t elements give the word alignment. The word count rounds up and the padding stays
    // zero: 13 bytes make (13 + 11) / 4 = 6 words. Seeds less than 256 apart differ in the first
    // body byte, since 131 is odd, so mixed-up records are noticed.
    testRecord(uint32_t outputTo, uint32_t msgLen, uint32_t seed) : outputTo_(outputTo) {
        data_.resize(msgLen);
        for (uint32_t i = 0; i < msgLen; ++i) data_[i] = static_cast<uint8_t>(seed * 131 + i * 7);
        words_.assign((msgLen + 8 + 3) / 4, 0);
        memcpy(words_.data(), &outputTo, 4);
        memcpy(reinterpret_cast<uint8_t*>(words_.data()) + 4, &msgLen, 4);
        // An empty vector's data() may be null, which memcpy must not be given even for 0 bytes.
        if (msgLen) memcpy(reinterpret_cast<uint8_t*>(words_.data()) + 8, data_.data(), msgLen);
    }
    // Points into words_, so the record must outlive the use of the pointer.
    const EEXPX_MSG_t* msg() const { return reinterpret_cast<const EEXPX_MSG_t*>(words_.data()); }
    uint32_t padded() const { return static_cast<uint32_t>((data_.size() + 8 + 3) & ~size_t{3}); }
    // True when the bytes at p hold this record.
    bool matches(const uint8_t* p) const {
        // The length is compared before the body, so memcmp runs only over as many bytes as data_
        // holds.
        uint32_t outputTo = 0;
        uint32_t msgLen = 0;
        memcpy(&outputTo, p, 4);
        memcpy(&msgLen, p + 4, 4);
        return outputTo == outputTo_ && msgLen == data_.size() &&
               (data_.empty() || memcmp(p + 8, data_.data(), data_.size()) == 0);
    }

private:
    uint32_t outputTo_;
    std::vector<uint8_t> data_;
    std::vector<uint32_t> words_;
};

// Offsets of the records of a batch, from its IO header.
std::vector<uint32_t> batchOffsets(const eexMsgQueue& q, const EEXPX_IO_t* io) {
    std::vector<uint32_t> offsets;
    // The IO header lies directly before the batch's first record, so a header at 0 gives a first
    // offset of 12.
    uint32_t at = static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(io) - q.bytes()) + EEXPX_IO_HDR_SIZE;
    for (uint32_t i = 0; i < io->numMsg; ++i) {
        offsets.push_back(at);
        uint32_t msgLen = 0;
        memcpy(&msgLen, q.bytes() + at + 4, 4);
        // The step covers the 8 header bytes, the body and the padding: a record of length 13 at
        // 40 is followed by one at 64.
        at += static_cast<uint32_t>(eexpxPaddedSize(msgLen));
    }
    return offsets;
}

// A queue of 1000 bytes of records: 1020 allocated, the first record at 12.
constexpr uint32_t smallCapacity = 1000;

TEST(eexMsgQueue, edgeCases) {
    struct edgeCase {
        const char* name;
        std::function<void(eexMsgQueue&)> check;
    };
    const edgeCase cases[] = {
        {"a record into an empty queue lands at 12, its IO header at 0-11",
         [](eexMsgQueue& q) {
             const testRecord r(2, 40, 1);
             ASSERT_EQ(q.putMsg(r.msg(), true), 0);
             EEXPX_IO_t* io = q.getMsgs(5, true);
             ASSERT_NE(io, nullptr);
             EXPECT_EQ(reinterpret_cast<uint8_t*>(io), q.bytes());
             EXPECT_EQ(io->numMsg, 1u);
             // bLen counts the record with its own 8-byte header, 40 + 8, but not the IO header.
             EXPECT_EQ(io->bLen, 48u);
             EXPECT_EQ(io->handle, 0u);
             EXPECT_TRUE(r.matches(q.bytes() + 12));
         }},
        {"a record that fits only before the release mark is written at 12 behind a wrap marker",
         [](eexMsgQueue& q) {
             // a fills 12-411 and b 412-811. Releasing a leaves 200 bytes behind b and, in front
             // of it, 380, which is 20 less than a took. The 300 bytes of c therefore only fit at
             // the front and end at 312.
             const testRecord a(0, 392, 1), b(1, 392, 2), c(2, 292, 3);  // 400, 400 and 300 bytes
             ASSERT_EQ(q.putMsg(a.msg(), true), 0);
             ASSERT_EQ(q.putMsg(b.msg(), true), 0);
             ASSERT_NE(q.getMsgs(1, true), nullptr);
             q.releaseGot(true);
             ASSERT_EQ(q.freeBytes(), 200);
             ASSERT_EQ(q.largestFreeBytes(), 380);
             ASSERT_EQ(q.putMsg(c.msg(), true), 0);
             EXPECT_EQ(q.writeOffset(), 312u);
             // Two records are queued and five are asked for, yet one comes back: a batch is one
             // contiguous run of bytes, so c needs a second getMsgs.
             EEXPX_IO_t* first = q.getMsgs(5, true);  // stops at the marker
             ASSERT_NE(first, nullptr);
             EXPECT_EQ(first->numMsg, 1u);
             EXPECT_TRUE(b.matches(eexpxMessages(first)));
             q.releaseGot(true);
             EEXPX_IO_t* second = q.getMsgs(5, true);
             ASSERT_NE(second, nullptr);
             EXPECT_EQ(reinterpret_cast<uint8_t*>(second), q.bytes());
             EXPECT_TRUE(c.matches(eexpxMessages(second)));
         }},
        {"a record exactly as large as the free space is refused, 4 bytes less is taken",
         [](eexMsgQueue& q) {
             ASSERT_EQ(q.freeBytes(), 1000);
             // With their headers the two records take 1000 and 996 bytes.
             const testRecord exact(2, 992, 1), less(2, 988, 2);
             testing::internal::CaptureStdout();
             EXPECT_EQ(q.putMsg(exact.msg(), true), -1);
             const std::string report = testing::internal::GetCapturedStdout();
             // rfind with position 0 tests for a prefix, so whatever the report prints after its
             // first line is left open.
             EXPECT_EQ(report.rfind("msg Queue is full (1000, 1000, 1000, 0, 1020)\n", 0), 0u) << report;
             EXPECT_EQ(q.queuedBytes(), 0u);
             EXPECT_EQ(q.putMsg(less.msg(), true), 0);
         }},
        {"getMsgs on an empty queue gives null and leaves the queue reset",
         [](eexMsgQueue& q) {
             EXPECT_EQ(q.getMsgs(1, true), nullptr);
             EXPECT_EQ(q.readOffset(), 12u);
             EXPECT_EQ(q.writeOffset(), 12u);
             EXPECT_EQ(q.releaseMark(), 12u);
             EXPECT_EQ(q.queuedBytes(), 0u);
         }},
        {"after the last record is released the next put starts at 12 again",
         [](eexMsgQueue& q) {
             // The two a records take 108 bytes each and would put the next write at 228. After
             // the reset b starts at 12 and, with 58 bytes padded to 60, ends at 72.
             const testRecord a(2, 100, 1), b(2, 50, 2);
             ASSERT_EQ(q.putMsg(a.msg(), true), 0);
             ASSERT_EQ(q.putMsg(a.msg(), true), 0);
             ASSERT_NE(q.getMsgs(2, true), nullptr);
             q.releaseGot(true);
             ASSERT_EQ(q.putMsg(b.msg(), true), 0);
             EXPECT_EQ(q.writeOffset(), 12u + b.padded());
             EXPECT_TRUE(b.matches(q.bytes() + 12));
         }},
        {"print into a one-byte buffer writes nothing and gives 0",
         [](eexMsgQueue& q) {
             char text[2] = {'x', 'y'};
             // One byte would hold just the terminator, and not even that is written: the x stays.
             EXPECT_EQ(q.print(text, 1, true), 0);
             EXPECT_EQ(text[0], 'x');
         }},
        {"a record of length 0 would read as a marker and is refused",
         [](eexMsgQueue& q) {
             const testRecord empty(2, 0, 1);
             testing::internal::CaptureStdout();
             EXPECT_EQ(q.putMsg(empty.msg(), true), -1);
             // Ends the capture and drops the report; gtest allows only one stdout capture at a
             // time, so leaving it open would break the next one.
             testing::internal::GetCapturedStdout();
             EXPECT_EQ(q.messageCount(), 0u);
         }},
    };
    for (const edgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        eexMsgQueue q(smallCapacity, nullptr);
        ASSERT_EQ(q.size(), smallCapacity + 20);
        // A failed ASSERT inside a check returns from that lambda only, so the remaining cases
        // still run, each on a fresh queue.
        c.check(q);
    }
}

TEST(eexMsgQueue, printShowsEveryQueuedRecord) {
    eexMsgQueue q(smallCapacity, nullptr);
    // a takes 28 bytes, 12 to 40. b takes 21, so its printed end is 61, while the write offset
    // moves on to the padded 64. Together that is 28 + 24 = 52 bytes queued.
    const testRecord a(2, 20, 1), b(6, 13, 2);
    ASSERT_EQ(q.putMsg(a.msg(), true), 0);
    ASSERT_EQ(q.putMsg(b.msg(), true), 0);
    char address[16];
    // The print shows the low 32 bits of the buffer's address, hence the narrowing cast.
    snprintf(address, sizeof address, "0x%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(q.bytes())));
    const std::string expected = std::string("------------------------------\n") +
                                 "eexMsgQueue: 52/1020 Bytes and 2 Msg queued (R:    12 W:    64 E:    12) Buf @ " +
                                 address + "\n" + "      12->    40:    20 Bytes Output to 2\n" +
                                 "      40->    61:    13 Bytes Output to 6\n" + "------------------------------\n";
    char text[4096];
    // The return value counts the characters without the terminator, which is why a 40-byte buffer
    // gives 39 below.
    EXPECT_EQ(q.print(text, sizeof text, true), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(std::string(text), expected);
    // Cut at the buffer's end, always terminated.
    EXPECT_EQ(q.print(text, 40, true), 39);
    EXPECT_EQ(std::string(text), expected.substr(0, 39));
}

// Random puts, batch reads and releases against a plain list of the records in flight:
// order, content, the offsets' bounds, and the bytes the writer must leave alone.
TEST(eexMsgQueue, modelCheck) {
    constexpr uint32_t capacity = 20000;
    eexMsgQueue q(capacity, nullptr);
    std::deque<testRecord> pending;
    std::mt19937 random(12345);
    // Length 0 is drawn too; such a record is refused however much room there is and counts among
    // the refusals.
    std::uniform_int_distribution<uint32_t> length(0, 3000), op(0, 9), batch(1, 4);
    uint32_t seed = 0, wraps = 0, refusals = 0, received = 0;
    const auto checkBounds = [&] {
        // 12 bytes in front leave room for an IO header before the first record, and more than 8
        // bytes remain behind, the size of a record's two header words.
        for (uint32_t offset : {q.readOffset(), q.writeOffset(), q.releaseMark()}) {
            ASSERT_GE(offset, 12u);
            ASSERT_LT(offset, q.size() - 8);
        }
    };
    // Puts that must leave the given bytes alone.
    const auto putSome = [&](int count, uint32_t guardFrom, uint32_t guardTo) {
        // The range is half open, so equal ends guard nothing. The copy is taken before the first
        // put and compared after every one.
        const std::vector<uint8_t> guarded(q.bytes() + guardFrom, q.bytes() + guardTo);
        for (int i = 0; i < count; ++i) {
            const uint32_t before = q.writeOffset();
            testRecord r(seed % 8, length(random), seed);
            ++seed;
            const uint32_t queued = q.queuedBytes(), messages = q.messageCount();
            if (q.putMsg(r.msg(), true) == 0) {
                pending.push_back(r);
                // A write offset that went down means the record was placed at the front of the
                // buffer.
                if (q.writeOffset() < before) ++wraps;
            } else {
                ++refusals;
                // A refused put must leave the counts as they were, or the queue and the model
                // list would drift apart.
                ASSERT_EQ(q.queuedBytes(), queued);
                ASSERT_EQ(q.messageCount(), messages);
            }
            checkBounds();
            ASSERT_TRUE(std::equal(guarded.begin(), guarded.end(), q.bytes() + guardFrom)) << "op " << seed;
        }
    };
    testing::internal::CaptureStdout();  // the full reports
    // A failed ASSERT in the lambdas returns only from the lambda; HasFatalFailure is what stops
    // the loop then.
    for (int step = 0; step < 8000 && !HasFatalFailure(); ++step) {
        if (op(random) < 6) {
            // Behind the release mark the 12 bytes before it stay untouched.
            const bool behind = q.writeOffset() < q.releaseMark();
            putSome(1, behind ? q.releaseMark() - 12 : 0, behind ? q.releaseMark() : 0);
            continue;
        }
        EEXPX_IO_t* io = q.getMsgs(batch(random), true);
        // Null is right only when the model holds nothing either; a null with records pending
        // would mean lost ones.
        if (!io) {
            ASSERT_TRUE(pending.empty());
            q.releaseGot(true);
            continue;
        }
        const std::vector<uint32_t> offsets = batchOffsets(q, io);
        ASSERT_LE(offsets.size(), pending.size());
        const auto* header = reinterpret_cast<const uint8_t*>(io);
        const uint32_t from = static_cast<uint32_t>(header - q.bytes());
        // The writer goes on while the batch is handed out and must not touch it.
        putSome(static_cast<int>(op(random) % 3), from, from + EEXPX_IO_HDR_SIZE + io->bLen);
        // The puts just made went to the back of pending, so its front still holds this batch, in
        // order. Comparing after those puts shows that the writer left the batch alone.
        for (uint32_t at : offsets) {
            ASSERT_TRUE(pending.front().matches(q.bytes() + at)) << "record " << received;
            pending.pop_front();
            ++received;
        }
        q.releaseGot(true);
        checkBounds();
    }
    testing::internal::GetCapturedStdout();
    // These floors make sure that the random run really reached wraps, refusals and a good number
    // of reads, rather than passing without them.
    EXPECT_GT(wraps, 100u);
    EXPECT_GT(refusals, 0u);
    EXPECT_GT(received, 4000u);
}

// A batch whose second record has to go behind a wrap marker is stored whole; one whose
// last record would not fit anywhere is not stored at all.
TEST(eexMsgQueue, batchIsStoredWholeOrNotAtAll) {
    const auto prepared = [](eexMsgQueue& q) {
        // Records up to 812, the first 400 bytes released: 200 free before the end, 380 before the mark.
        const testRecord a(0, 392, 1), b(1, 392, 2);
        ASSERT_EQ(q.putMsg(a.msg(), true), 0);
        ASSERT_EQ(q.putMsg(b.msg(), true), 0);
        ASSERT_NE(q.getMsgs(1, true), nullptr);
        q.releaseGot(true);
    };
    {
        eexMsgQueue q(smallCapacity, nullptr);
        prepared(q);
        coreIoBuilder batch;
        // The first record takes 148 of the 200 bytes at the end, 812 to 960. The second needs 300
        // and only 52 remain, so it goes to the front, 12 to 312.
        batch.addPacket(2, std::vector<uint8_t>(140, 0x11), 140).addPacket(6, std::vector<uint8_t>(292, 0x22), 292);
        EXPECT_EQ(q.putIoMsgs(batch.io(), true), 2);
        EXPECT_EQ(q.messageCount(), 3u);
        EXPECT_EQ(q.writeOffset(), 312u);
        EEXPX_IO_t* before = q.getMsgs(5, true);  // the older record and the batch's first, up to the marker
        ASSERT_NE(before, nullptr);
        EXPECT_EQ(before->numMsg, 2u);
        q.releaseGot(true);
        EEXPX_IO_t* after = q.getMsgs(5, true);
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(reinterpret_cast<uint8_t*>(after), q.bytes());
        EXPECT_EQ(after->numMsg, 1u);
    }
    {
        eexMsgQueue q(smallCapacity, nullptr);
        prepared(q);
        coreIoBuilder batch;
        // The second record now needs 400 bytes, more than the 52 left at the end or the 380 in
        // front. The first would fit alone, yet it must not be stored either, so the offsets and
        // counts stay as read here.
        batch.addPacket(2, std::vector<uint8_t>(140, 0x11), 140).addPacket(6, std::vector<uint8_t>(392, 0x22), 392);
        const uint32_t write = q.writeOffset(), queued = q.queuedBytes();
        EXPECT_EQ(q.putIoMsgs(batch.io(), true), 0);
        EXPECT_EQ(q.writeOffset(), write);
        EXPECT_EQ(q.queuedBytes(), queued);
        EXPECT_EQ(q.messageCount(), 1u);
    }
}

}  // namespace
