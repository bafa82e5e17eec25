// The control unit's status feed over the real shared status memory, written here as the
// exporter writes it, on a clock the test moves: a record counts as the exporter's status
// only while the exporter renews its records, and an exporter back, restarted or started
// after a clean stop is shown with what it wrote. The memory's fixed name needs the
// sandbox.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>

#include "fakeClock.h"
#include "osAbstraction/uniqueFd.h"
#include "qmCU/cuStatusFeed.h"
#include "recorders.h"
#include "sandbox.h"

namespace {

constexpr int gpsChannel = 2;
constexpr int versionChannel = 5;  // written once at the exporter's start, never renewed
constexpr int64_t pollUs = 5000;   // the menu's idle pass

class statusFeed : public testing::Test {
protected:
    void SetUp() override {
        QM_REQUIRE_SANDBOX();
        shm_unlink(sharedStatusMem::objectName);
        startWriter();
        startReader();
    }
    void TearDown() override { shm_unlink(sharedStatusMem::objectName); }

    // A new exporter, as a start after a kill or a clean stop makes it.
    void startWriter() {
        writer = std::make_unique<sharedStatusMem>();
        ASSERT_EQ(writer->initSharedMem(&log, true), 0);
    }
    // A control unit started beside it.
    void startReader() {
        feed.reset();
        shm = std::make_unique<sharedStatusMem>();
        ASSERT_EQ(shm->initSharedMem(&log, false), 0);
        feed = std::make_unique<cuStatusFeed>(*shm);
    }
    void write(int channel, uint8_t fill) {
        uint8_t* slot = nullptr;
        ASSERT_EQ(writer->shmNextWriteSlot(channel, &slot), 0);
        std::memset(slot, fill, shmChannelShapes[channel].slotSize);
        ASSERT_EQ(writer->shmCommitWrite(channel), 0);
    }
    // A poll of the control unit: the writer followed, then the channel read. The record's
    // first byte when it is the exporter's status now, else -1.
    int poll(int channel) {
        feed->followWriter();
        feed->read(channel);
        return feed->holdsWritten(channel) ? feed->record(channel)[0] : -1;
    }
    // Polls at the menu's pace until the channel gives the expected (nothing: the whole
    // time); what it gave last.
    static constexpr int nothing = -2;
    int pollUntil(int channel, int expected, int64_t forUs) {
        int got = poll(channel);
        for (int64_t waited = 0; got != expected && waited < forUs; waited += pollUs) {
            clock.advanceUs(pollUs);
            got = poll(channel);
        }
        return got;
    }

    fakeClock clock;
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    std::unique_ptr<sharedStatusMem> writer;
    std::unique_ptr<sharedStatusMem> shm;
    std::unique_ptr<cuStatusFeed> feed;
};

TEST_F(statusFeed, aRecordIsTheExportersStatusOnlyWhileItsRecordsAreRenewed) {
    write(versionChannel, 0x55);
    write(gpsChannel, 0x21);
    EXPECT_EQ(poll(gpsChannel), 0x21);
    EXPECT_EQ(poll(versionChannel), 0x55);

    // Renewed within the time, whichever channel it writes, the records stay its status.
    for (int second = 0; second < 5; ++second) {
        clock.advanceUs(cuStatusFeed::staleAfterUs);
        write(gpsChannel, 0x22);
        EXPECT_EQ(poll(gpsChannel), 0x22) << second;
        EXPECT_EQ(poll(versionChannel), 0x55) << second;
    }
    clock.advanceUs(cuStatusFeed::staleAfterUs);
    EXPECT_EQ(poll(gpsChannel), 0x22) << "not yet stale";
    clock.advanceUs(1);
    EXPECT_EQ(poll(gpsChannel), -1) << "killed or hung: its last record is not its status";
    EXPECT_EQ(poll(versionChannel), -1);

    // Back, it is shown whole: the record it wrote only once comes again.
    write(gpsChannel, 0x23);
    EXPECT_EQ(poll(versionChannel), 0x55);
    EXPECT_EQ(poll(gpsChannel), 0x23);
}

TEST_F(statusFeed, aRestartedExporterIsShownOnlyWithWhatItWrote) {
    const struct {
        const char* what;
        int64_t beforeRestartUs;  // the time the memory stood before the restart
        int gpsCommits;           // the new exporter's, before the feed looks again
        bool versionAtOnce;       // its version block too, in the slot the feed read last
    } cases[] = {
        {"restarted at once", 0, 1, false},
        {"restarted at once, past the old count", 0, 3, true},
        {"restarted after its records went stale", cuStatusFeed::staleAfterUs + 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startWriter();
        startReader();
        write(versionChannel, 0x55);
        write(gpsChannel, 0x21);
        ASSERT_EQ(poll(versionChannel), 0x55);
        ASSERT_EQ(poll(gpsChannel), 0x21);
        clock.advanceUs(c.beforeRestartUs);
        poll(gpsChannel);

        // The new one writes before the feed has looked again.
        startWriter();
        for (int k = 0; k < c.gpsCommits; ++k) write(gpsChannel, 0x31);
        if (c.versionAtOnce) write(versionChannel, 0x66);
        EXPECT_EQ(pollUntil(gpsChannel, 0x31, cuStatusFeed::lookEveryUs), 0x31);
        EXPECT_EQ(poll(versionChannel), c.versionAtOnce ? 0x66 : -1) << "only what the new exporter wrote";
        write(versionChannel, 0x67);
        EXPECT_EQ(poll(versionChannel), 0x67);
    }
}

// The feed tells once that a new exporter runs, when the memory it followed holds that
// exporter's first record: the exporter writes its status only once its loop runs, where it
// serves its configuration's clients. An exporter that stood still and writes again is
// none.
TEST_F(statusFeed, aNewExporterIsToldOnceItHasWrittenItsFirstRecord) {
    write(gpsChannel, 0x21);
    ASSERT_EQ(poll(gpsChannel), 0x21);
    EXPECT_EQ(pollUntil(gpsChannel, -1, cuStatusFeed::staleAfterUs + pollUs), -1);
    write(gpsChannel, 0x22);
    EXPECT_EQ(poll(gpsChannel), 0x22);
    EXPECT_FALSE(feed->takeNewWriter()) << "the same exporter, back";

    startWriter();
    EXPECT_EQ(pollUntil(gpsChannel, nothing, 2 * cuStatusFeed::lookEveryUs), -1) << "followed";
    EXPECT_FALSE(feed->takeNewWriter()) << "its memory made, nothing written yet";
    write(gpsChannel, 0x31);
    EXPECT_EQ(poll(gpsChannel), 0x31);
    EXPECT_TRUE(feed->takeNewWriter());
    EXPECT_FALSE(feed->takeNewWriter()) << "told once";
    write(gpsChannel, 0x32);
    EXPECT_EQ(poll(gpsChannel), 0x32);
    EXPECT_FALSE(feed->takeNewWriter());
}

// A clean stop removes the memory's name; the next exporter makes its own under it. The
// feed follows it, however long the name was missing or named a memory not sized yet.
TEST_F(statusFeed, theNextExporterAfterACleanStopIsFollowed) {
    write(versionChannel, 0x55);
    write(gpsChannel, 0x21);
    ASSERT_EQ(poll(gpsChannel), 0x21);
    ASSERT_EQ(poll(versionChannel), 0x55);
    ASSERT_EQ(writer->closeSharedMem(), 0);
    EXPECT_EQ(pollUntil(gpsChannel, -1, cuStatusFeed::staleAfterUs + pollUs), -1) << "gone, and no name";

    // A memory whose writer has not sized it yet is not taken: reading it would fault.
    uniqueFd unsized(shm_open(sharedStatusMem::objectName, O_RDWR | O_CREAT, 0644));
    ASSERT_TRUE(unsized.valid());
    EXPECT_EQ(pollUntil(gpsChannel, nothing, 2 * cuStatusFeed::lookEveryUs), -1);

    startWriter();
    write(gpsChannel, 0x41);
    EXPECT_EQ(pollUntil(gpsChannel, 0x41, 4000000), 0x41) << "within 4 s";
    EXPECT_EQ(poll(versionChannel), -1) << "not written by the new exporter";
    write(versionChannel, 0x66);
    EXPECT_EQ(poll(versionChannel), 0x66);
    for (int second = 0; second < 5; ++second) {
        write(gpsChannel, static_cast<uint8_t>(0x42 + second));
        EXPECT_EQ(pollUntil(gpsChannel, 0x42 + second, 1000000), 0x42 + second) << "followed for good";
    }
}

}  // namespace
