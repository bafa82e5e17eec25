// The control unit's copies of the shared status records: each reader copies its
// channel's newest slot when it was written since the previous read. The editor keeps
// pointers to these copies, so the feed lives as long as the editor.
#pragma once

#include <array>
#include <cstdint>

#include "services/qmSharedMem.h"
#include "services/sharedMemLayout.h"

class cuStatusFeed {
public:
    explicit cuStatusFeed(sharedStatusMem& shm) : shm_(shm) {}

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
    // Whether that record is one the exporter wrote: a channel it has not written since it
    // started gives the zeros it was made with, which would read as an empty or zero status.
    bool holdsWritten(int channel) const { return written_[static_cast<size_t>(channel)]; }

private:
    static constexpr uint32_t largestSlot = shmChannelShapes[7].slotSize;

    sharedStatusMem& shm_;
    std::array<std::array<uint8_t, largestSlot>, shmChannelCount> records_{};
    std::array<bool, shmChannelCount> written_{};
};
