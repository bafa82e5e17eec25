// The control unit's copies of the shared status records: each reader copies its
// channel's newest slot when it was written since the previous read. The editor keeps
// pointers to these copies, so the feed lives as long as the editor. A record counts as
// the exporter's only while the exporter renews its records: a killed, stopped or hung
// exporter's last status is never taken as current. Every exporter start makes its own
// status memory under the name: the feed follows the name to it, so that a restarted
// exporter is shown only with what it wrote.
#pragma once

#include <array>
#include <cstdint>

#include "services/qmSharedMem.h"
#include "services/sharedMemLayout.h"

class cuStatusFeed {
public:
    // While its loop runs the exporter commits its fault text every second and its audio
    // levels ten times a second; an update count that stands this long is an exporter
    // that no longer runs.
    static constexpr int64_t staleAfterUs = 3000000;
    // While the update count stands, whether the name now names another exporter's memory
    // is looked at this often: longer than the levels' period, so that a running exporter
    // is not looked for.
    static constexpr int64_t lookEveryUs = 500000;

    explicit cuStatusFeed(sharedStatusMem& shm) : shm_(shm) {}

    // Once a poll, before the reads: watches the status memory's update count on the
    // active clock. While it stands, the name is looked at every lookEveryUs, and a memory
    // another exporter made under it is followed, every channel read from its start. When
    // the count moves again after it had stood, every channel's newest record is read
    // again, so that the exporter is shown whole with what it wrote.
    void followWriter();
    // True once after a memory followed to holds its first record: that exporter has
    // started its loop, which serves the configuration's clients (the exporter makes its
    // memory before its configuration, and commits nothing before its loop).
    bool takeNewWriter();

    // Copies the channel's newest record when it is new since the last read; true when one
    // was copied (the first read of a channel always gives one). The named readers each
    // read their channel.
    bool read(int channel);
    bool readAudioLevelsShm() { return read(0); }
    bool readAudioStatusShm() { return read(1); }
    bool readGpsStatusShm() { return read(2); }
    bool readSystemStatusShm() { return read(3); }
    bool readIfBoardStatusShm() { return read(4); }
    bool readVersionShm() { return read(5); }
    bool readStatusTextShm() { return read(7); }

    // The channel's last copied record, shmChannelShapes[channel].slotSize bytes.
    const uint8_t* record(int channel) const { return records_[static_cast<size_t>(channel)].data(); }
    // Whether that record is the exporter's status now: one it wrote (a channel it has not
    // written since it started gives the zeros it was made with, which would read as an
    // empty or zero status), while it renews its records.
    bool holdsWritten(int channel) const { return renews_ && written_[static_cast<size_t>(channel)]; }

private:
    static constexpr uint32_t largestSlot = shmChannelShapes[7].slotSize;

    sharedStatusMem& shm_;
    std::array<std::array<uint8_t, largestSlot>, shmChannelCount> records_{};
    std::array<bool, shmChannelCount> written_{};
    bool renews_ = true;     // false once the update count has stood for staleAfterUs
    bool watching_ = false;  // the count below has been taken
    bool awaitingFirstRecord_ = false;  // a memory was followed; its writer has not yet committed
    bool newWriter_ = false;
    uint32_t lastCount_ = 0;
    int64_t lastMoveUs_ = 0;  // when the count was last seen to move
    int64_t lastLookUs_ = 0;  // when the count last moved or the name was last looked at
};
