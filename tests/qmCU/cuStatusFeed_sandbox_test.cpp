// The control unit's status feed over the real shared status memory, written here as the
// exporter writes it, on a clock the test moves: a record counts as the exporter's status
// only while the exporter renews its records, and an exporter back or restarted is shown
// with what it wrote. The memory's fixed name needs the sandbox.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sys/mman.h>

#include "fakeClock.h"
#include "qmCU/cuStatusFeed.h"
#include "recorders.h"
#include "sandbox.h"

namespace {

constexpr int gpsChannel = 2;
constexpr int versionChannel = 5;  // written once at the exporter's start, never renewed

class statusFeed : public testing::Test {
protected:
    void SetUp() override {
        QM_REQUIRE_SANDBOX();
        shm_unlink(sharedStatusMem::objectName);
        startWriter();
        ASSERT_EQ(shm.initSharedMem(&log, false), 0);
    }
    void TearDown() override { shm_unlink(sharedStatusMem::objectName); }

    // A new exporter on the memory, as a restart after a kill makes it: the area zeroed.
    void startWriter() {
        writer = std::make_unique<sharedStatusMem>();
        ASSERT_EQ(writer->initSharedMem(&log, true), 0);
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
        feed.followWriter();
        feed.read(channel);
        return feed.holdsWritten(channel) ? feed.record(channel)[0] : -1;
    }

    fakeClock clock;
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    std::unique_ptr<sharedStatusMem> writer;
    sharedStatusMem shm;
    cuStatusFeed feed{shm};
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
    } cases[] = {
        {"restarted at once", 0},
        {"restarted after its records went stale", cuStatusFeed::staleAfterUs + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startWriter();
        poll(gpsChannel);  // the feed sees the case's fresh area
        write(versionChannel, 0x55);
        write(gpsChannel, 0x21);
        ASSERT_EQ(poll(versionChannel), 0x55);
        ASSERT_EQ(poll(gpsChannel), 0x21);
        clock.advanceUs(c.beforeRestartUs);
        poll(gpsChannel);

        // The new one writes before the feed has looked again.
        startWriter();
        write(gpsChannel, 0x31);
        EXPECT_EQ(poll(gpsChannel), 0x31);
        EXPECT_EQ(poll(versionChannel), -1) << "not written by the new exporter";
        write(versionChannel, 0x66);
        EXPECT_EQ(poll(versionChannel), 0x66);
    }
}

}  // namespace
