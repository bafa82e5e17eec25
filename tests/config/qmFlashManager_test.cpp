// The exporter's flash service step over the card object and the simulated flash chip:
// the start-up read, writes with their readback, time limits, device errors, relocation,
// the transitions of its state machine, and a second lifetime over the same flash.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/qmFlashManager.h"
#include "config/serialFlashPort.h"
#include "recorders.h"
#include "simFlashCard.h"
#include "tempDir.h"

namespace {

using bytes = std::vector<uint8_t>;
using transfer = flashManager::transfer;

constexpr uint32_t areaAddress = 0xC0000;
constexpr uint32_t areaLength = 0x140000;
// The area is 0x140000 / 0x10000 = 20 blocks long, a figure the test that fails every block counts
// on.
constexpr uint32_t block = 0x10000;

// A manager over a simulated card, with its configuration area added.
struct flashRig {
    explicit flashRig(const spiNorFlashConfig& chip = {}, const std::string& backing = "") : sim(chip) {
        if (!backing.empty()) {
            // The backing file is attached before the manager is initialised, so that its start-up
            // read already sees what an earlier rig stored there.
            EXPECT_EQ(sim.flash.useBackingFile(backing), 0);
        }
        EXPECT_EQ(manager.qmFlashMgrInit(0, 0, 88, &sim.card, &level, &log), 3);
        EXPECT_EQ(manager.addFlashArea(&area, "Config Area", 'C', 2, areaAddress, areaLength, block, 1, 1), 3);
    }

    // One service call, noting the transition it made.
    int step() {
        // The state is sampled around the call, so a transition is recorded as the pair of states
        // before and after one service call. A call that leaves the state alone adds nothing, and
        // the set keeps a repeated pair once.
        const int before = manager.transferStateNumber();
        const int result = manager.flashService();
        const int after = manager.transferStateNumber();
        if (before != after) seen.insert({before, after});
        return result;
    }
    // Calls until the result is one of the wanted ones, moving the clock between calls;
    // returns it (-1 when it never came).
    int serviceUntil(const fakeClock& clock, std::set<int> wanted, int64_t stepUs = 500, int limit = 200000) {
        // The clock moves only after an unwanted result, so the caller resumes at the very time
        // the wanted one came. Every result is also appended to results, which is never cleared,
        // so a test can count the calls between two waits by the growth of its size.
        for (int calls = 0; calls < limit; ++calls) {
            const int result = step();
            results.push_back(result);
            if (wanted.count(result)) return result;
            clock.advanceUs(stepUs);
        }
        ADD_FAILURE() << "no wanted result";
        return -1;
    }
    void start(const fakeClock& clock) {
        // Drives the start-up read to its end, as the tests that queue records do first. Results
        // up to 3 are progress and anything above is an error. The failed assertion leaves this
        // function only, not the test that called it.
        while (!manager.initDone()) {
            const int result = step();
            ASSERT_LE(result, 3);
            clock.advanceUs(1);
        }
    }
    // Reports as "Err #n in source::function(): text".
    std::vector<std::string> reports() const {
        return sink.reports();
    }
    const flashArea& configArea() const { return *manager.area(area); }

    // The order of these members matters: the log points to the sink, and the manager is given
    // pointers to the card, the level and the log. Declared last of them, the manager is destroyed
    // before anything it points to.
    simFlashCard sim;
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    traceLevel level{-2};
    qmFlashManager manager;
    int area = -1;
    std::set<std::pair<int, int>> seen;
    std::vector<int> results;
};

// Builds the text that the sink's reports are compared with, so a test states just the number and
// the message.
std::string report(int number, const std::string& text) {
    return "Err #" + std::to_string(number) + " in qmFlashControl::flashService(): " + text;
}

TEST(qmFlashManager, startupReadOfAnErasedArea) {
    fakeClock clock;
    flashRig rig;
    EXPECT_EQ(rig.manager.flashService(), 2) << "the read starts";
    int calls = 0;
    while (rig.manager.transferStateNumber() == 2) {
        EXPECT_EQ(rig.manager.flashService(), 2);
        ++calls;
    }
    // 1286 full reads cover 1,310,434 of the area's 1,310,720 bytes, and one more read takes the
    // remaining 286. The opening call above is not counted, since it starts the transfer without
    // reading.
    EXPECT_EQ(calls, 1287) << "1019 bytes a call, the last call also scans";
    EXPECT_FALSE(rig.manager.initDone());
    EXPECT_EQ(rig.manager.flashService(), 3);
    EXPECT_TRUE(rig.manager.initDone());
    EXPECT_FALSE(rig.manager.hasWorkPending());
    const auto counts = rig.sim.flash.counters();
    EXPECT_EQ(counts.reads, 1287u);
    EXPECT_EQ(counts.bytesRead, areaLength);
    EXPECT_EQ(rig.configArea().seqNum(), 0);
    // Preset to a value no empty answer would give, so the check below proves that latestRecord
    // sets the length to zero when there is no record.
    uint32_t length = 99;
    EXPECT_EQ(rig.manager.latestRecord(rig.area, 0, &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(rig.reports().empty());
}

TEST(qmFlashManager, aRecordIsWrittenPageByPageAndReadBack) {
    fakeClock clock;
    flashRig rig;
    rig.start(clock);
    const bytes data = randomBytes(5000, 7);
    ASSERT_EQ(rig.manager.queueFlashRecord(rig.area, data.data(), 5000, nullptr), 3);
    const auto before = rig.sim.flash.counters();
    EXPECT_EQ(rig.step(), 1) << "the flash is prepared";
    EXPECT_EQ(rig.serviceUntil(clock, {0, 2}), 2) << "written";
    const int written = static_cast<int>(rig.results.size());
    EXPECT_EQ(rig.serviceUntil(clock, {0}), 0) << "read back";
    // The result 2 that ended the first wait is not counted here. 5028 bytes need four reads of
    // 1019 and a fifth of 952, and the fifth call is the one that returns 0.
    EXPECT_EQ(static_cast<int>(rig.results.size()) - written, 5) << "5028 bytes in reads of 1019";
    EXPECT_EQ(rig.step(), 3);

    const auto after = rig.sim.flash.counters();
    EXPECT_EQ(after.sectorsErased - before.sectorsErased, 1u);
    // The stored record is 28 bytes longer than its data: 5028 bytes fill 19 pages of 256 and part
    // of a twentieth.
    EXPECT_EQ(after.pagesProgrammed - before.pagesProgrammed, 20u);
    EXPECT_EQ(rig.sim.flash.peek(areaAddress + 28, 5000), data);
    EXPECT_EQ(rig.configArea().sentCount(), 1u);
    // The offset moves on by a whole block although the record fills just 5028 bytes of it, so the
    // next record starts in a fresh block.
    EXPECT_EQ(rig.configArea().currOffset(), block);
    EXPECT_TRUE(rig.manager.recordWritten(rig.area, 0));
    EXPECT_FALSE(rig.manager.recordQueued(rig.area, 0));
    EXPECT_TRUE(rig.reports().empty());
}

TEST(qmFlashManager, aSecondLifetimeFindsTheRecord) {
    fakeClock clock;
    tempDir dir;
    const std::string backing = dir.file("flash.bin");
    const std::string text = "a configuration text";
    {
        // The inner scope ends the first rig before the second one opens the same backing file, as
        // a restart would.
        flashRig rig({}, backing);
        rig.start(clock);
        rig.manager.queueFlashRecord(rig.area, text.data(), static_cast<uint32_t>(text.size()), nullptr);
        // Queued before any service call, this record takes the place of the first one. The second
        // lifetime then finds sequence number 2 with just one block used.
        rig.manager.queueFlashRecord(rig.area, "newer", 5, nullptr);
        EXPECT_EQ(rig.serviceUntil(clock, {0}), 0);
    }
    flashRig again({}, backing);
    again.start(clock);
    uint32_t length = 0;
    const uint8_t* data = again.manager.latestRecord(again.area, 0, &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "newer");
    EXPECT_EQ(again.configArea().seqNum(), 2);
    EXPECT_EQ(again.configArea().currOffset(), block);
}

TEST(qmFlashManager, writeTimeLimitGives13ThenOnTheRepeatedAttempt20) {
    fakeClock clock;
    spiNorFlashConfig slow;
    // The erase stays busy for 3 s of the fake clock, longer than the write is allowed, so the
    // limit passes before the record can be written.
    slow.eraseBusyUs = 3000000;
    flashRig rig(slow);
    rig.start(clock);
    rig.manager.queueFlashRecord(rig.area, "abc", 3, nullptr);
    // All the possible endings are in the wanted set, so a 20 that came too early, or a write that
    // succeeded, would show at once instead of being stepped over.
    EXPECT_EQ(rig.serviceUntil(clock, {0, 13, 20}, 1000), 13);
    EXPECT_EQ(rig.reports(), std::vector<std::string>{report(27002, "Transfer timeout for write operation")});
    EXPECT_EQ(rig.manager.transferStateNumber(), 0);
    EXPECT_EQ(rig.serviceUntil(clock, {0, 13, 20}, 1000), 20);
    EXPECT_TRUE(rig.manager.recordQueued(rig.area, 0)) << "the record waits for a later transfer";
}

TEST(qmFlashManager, deviceErrorsEndTheTransfer) {
    fakeClock clock;
    {
        flashRig rig;
        rig.start(clock);
        rig.sim.flash.failPrograms(1);
        const bytes data(600, 'p');
        rig.manager.queueFlashRecord(rig.area, data.data(), 600, nullptr);
        // The captured text is thrown away; capturing keeps what the failing device prints out of
        // the test's output. Each capture has to be ended before another can begin.
        testing::internal::CaptureStderr();
        EXPECT_EQ(rig.serviceUntil(clock, {0, 20}), 20);
        testing::internal::GetCapturedStderr();
        // The report tells where the write stood: 600 + 28 = 628 bytes in all, less the first page
        // of 256, leaves 372 from C0100.
        EXPECT_EQ(rig.reports(), std::vector<std::string>{report(
                                     27001, "Error -3 writing to flash. Addr=C0100 size=372. Area=Config Area")});
        EXPECT_EQ(rig.manager.transferStateNumber(), 0);
        // The next transfer clears the failure and writes the record.
        EXPECT_EQ(rig.serviceUntil(clock, {0, 20}), 0);
        EXPECT_TRUE(rig.manager.recordWritten(rig.area, 0));
    }
    {
        flashRig rig;
        rig.start(clock);
        rig.sim.flash.failErases(1);
        rig.sim.flash.ignoreCommand(0x30);  // the failure cannot be cleared
        rig.manager.queueFlashRecord(rig.area, "abc", 3, nullptr);
        testing::internal::CaptureStderr();
        EXPECT_EQ(rig.step(), 1) << "prepared";
        EXPECT_EQ(rig.step(), 1) << "erase started, and failed";
        EXPECT_EQ(rig.step(), 20);
        EXPECT_EQ(rig.step(), 18) << "the next transfer cannot prepare the flash";
        EXPECT_EQ(rig.manager.transferStateNumber(), 1) << "the write goes on at the next call";
        EXPECT_EQ(rig.step(), 20);
        testing::internal::GetCapturedStderr();
        // Nothing was written past the failed erase, so the address is the start of the area and
        // the size is the whole record, 28 + 3 = 31.
        const std::string failed = report(27001, "Error -3 writing to flash. Addr=C0000 size=31. Area=Config Area");
        // Three of the steps above ended in an error but two reports are expected: the result 18
        // adds none.
        EXPECT_EQ(rig.reports(), (std::vector<std::string>{failed, failed}));
    }
}

TEST(qmFlashManager, aFailedReadbackMovesTheRecordOn) {
    fakeClock clock;
    flashRig rig;
    rig.start(clock);
    // Offset 40 is byte 12 of the text, the "s" of "some", so the stuck byte lies inside the data
    // and the readback cannot match.
    rig.sim.flash.stickBits(areaAddress + 40, 0xFF, 0x00);
    rig.manager.queueFlashRecord(rig.area, "a record of some length", 23, nullptr);
    // A failed readback also ends with 0, so this result alone does not prove that the record is
    // stored. The checks on recordWritten and recordQueued tell the two endings apart.
    EXPECT_EQ(rig.serviceUntil(clock, {0}), 0) << "the transfer ended";
    EXPECT_TRUE(rig.manager.recordQueued(rig.area, 0));
    EXPECT_FALSE(rig.manager.recordWritten(rig.area, 0));
    EXPECT_TRUE(rig.configArea().sectorIsBad(0));
    EXPECT_TRUE(rig.reports().empty()) << "nothing to report";

    EXPECT_EQ(rig.serviceUntil(clock, {0}), 0);
    EXPECT_TRUE(rig.manager.recordWritten(rig.area, 0));
    const bytes stored = rig.sim.flash.peek(areaAddress + block + 28, 23);
    EXPECT_EQ(std::string(stored.begin(), stored.end()), "a record of some length");
    // One block was given up as bad and the next one holds the record, so the offset stands two
    // blocks in.
    EXPECT_EQ(rig.configArea().currOffset(), 2 * block);
}

TEST(qmFlashManager, everyBlockFailingGives21AndEndsTheTransfer) {
    fakeClock clock;
    flashRig rig;
    rig.start(clock);
    // Offset 30 is the last byte of the 31-byte record, the "c" of "abc", so the readback fails in
    // whichever block is tried.
    for (uint32_t k = 0; k < 20; ++k) rig.sim.flash.stickBits(areaAddress + k * block + 30, 0xFF, 0x00);
    rig.manager.queueFlashRecord(rig.area, "abc", 3, nullptr);
    int ended = 0;
    while (rig.serviceUntil(clock, {0, 21}) == 0) ++ended;
    // Each of the first 19 failing blocks ends its transfer with 0 and leaves another block to
    // try. The twentieth leaves none and gives 21.
    EXPECT_EQ(ended, 19);
    EXPECT_EQ(rig.reports(), std::vector<std::string>{report(27003, "Failure on all flash sectors")});
    EXPECT_EQ(rig.manager.transferStateNumber(), 0);
    EXPECT_TRUE(rig.manager.recordQueued(rig.area, 0));
}

TEST(qmFlashManager, startupReadTimeLimit) {
    fakeClock clock;
    flashRig rig;
    clock.setStepPerReadUs(10000);  // 13 s of reading become far more than the 16 s allowed
    std::vector<int> errors;
    while (errors.size() < 3) {
        const int result = rig.manager.flashService();
        if (result > 3) errors.push_back(result);
    }
    // The first two timeouts give 12 and the read is begun again; the third gives 14. Each of the
    // three leaves a report.
    EXPECT_EQ(errors, (std::vector<int>{12, 12, 14}));
    EXPECT_EQ(rig.reports().size(), 3u);
    EXPECT_EQ(rig.reports()[0], report(27006, "Transfer timeout for read operation"));
    EXPECT_FALSE(rig.manager.initDone());
}

// The card's flash, whose every read fails as a transfer the card's engine does not end.
class unreadableFlash final : public serialFlashPort {
public:
    explicit unreadableFlash(serialFlashPort& card) : card_(card) {}
    // Fails without touching the buffer or the card, while writes and resets below still reach the
    // simulated flash.
    int readSerialFlash(uint32_t, uint8_t*, uint32_t) override { return -1; }
    int writeSerialFlash(uint32_t address, const uint8_t* source, uint32_t size) override {
        return card_.writeSerialFlash(address, source, size);
    }
    int resetSerialFlash() override { return card_.resetSerialFlash(); }

private:
    serialFlashPort& card_;
};

// A start-up read that reads nothing never passes for an erased area (which would start
// the exporter on its defaults over the stored configuration): it runs out of time.
TEST(qmFlashManager, aStartupReadThatFailsIsNoErasedArea) {
    fakeClock clock;
    simFlashCard sim;
    unreadableFlash flash(sim.card);
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    traceLevel level{-2};
    qmFlashManager manager;
    int area = -1;
    ASSERT_EQ(manager.qmFlashMgrInit(0, 0, 88, &flash, &level, &log), 3);
    ASSERT_EQ(manager.addFlashArea(&area, "Config Area", 'C', 2, areaAddress, areaLength, block, 1, 1), 3);
    // The clock is not advanced here, so the time limit cannot end the read. 2000 calls are well
    // over the 1288 that a working read takes, so failed reads counted as progress would have
    // finished it by now.
    for (int call = 0; call < 2000; ++call) ASSERT_EQ(manager.flashService(), 2);
    EXPECT_FALSE(manager.initDone());
    // 17 s takes the clock past the 16 s allowed for the read, so the next call must report the
    // timeout.
    clock.advanceUs(17000000);
    EXPECT_EQ(manager.flashService(), 12);
    EXPECT_FALSE(manager.initDone());
    EXPECT_EQ(sink.reports(), std::vector<std::string>{report(27006, "Transfer timeout for read operation")});
}

TEST(qmFlashManager, walksItsTransitionTable) {
    // Every transition made in these runs is one of the table's, and every row is made.
    fakeClock clock;
    std::set<std::pair<int, int>> seen;
    {
        flashRig rig;
        rig.start(clock);
        // One record is written and read back and a second fails in programming, which covers the
        // normal path and the error ending of a write.
        rig.manager.queueFlashRecord(rig.area, "abc", 3, nullptr);
        rig.serviceUntil(clock, {0});
        rig.sim.flash.failPrograms(1);
        rig.manager.queueFlashRecord(rig.area, "def", 3, nullptr);
        testing::internal::CaptureStderr();
        rig.serviceUntil(clock, {20});
        testing::internal::GetCapturedStderr();
        seen.insert(rig.seen.begin(), rig.seen.end());
    }
    {
        flashRig rig;
        // The second run never finishes its start-up read: the clock now moves whenever it is
        // read, which brings the timeout. The step is set back to zero afterwards because the
        // clock outlives the rig.
        clock.setStepPerReadUs(10000);
        rig.serviceUntil(clock, {12});
        clock.setStepPerReadUs(0);
        seen.insert(rig.seen.begin(), rig.seen.end());
    }
    std::set<std::pair<int, int>> table;
    for (const auto& t : qmFlashManager::transitions) {
        EXPECT_TRUE(qmFlashManager::transferAllowed(t.from, t.to)) << t.cause;
        // Rows that share both states and differ in cause fall together here, as they do in seen,
        // which knows nothing of causes.
        table.insert({static_cast<int>(t.from), static_cast<int>(t.to)});
    }
    // Equality checks both directions: a transition missing from the table fails, and so does a
    // row that no run made.
    EXPECT_EQ(seen, table);
    EXPECT_FALSE(qmFlashManager::transferAllowed(transfer::readingArea, transfer::writing));
    EXPECT_FALSE(qmFlashManager::transferAllowed(transfer::idle, transfer::readingBack));
}

}  // namespace
