// Copies of the shared status records for the control unit.
#include "qmCU/cuStatusFeed.h"

static_assert(
    [] {
        for (const shmChannelShape& shape : shmChannelShapes)
            if (shape.slotSize > shmChannelShapes[7].slotSize) return false;
        return true;
    }(),
    "every channel's record fits the largest slot");

bool cuStatusFeed::read(int channel) {
    // Asked before the copy: a channel written by then gives a record the exporter wrote.
    const bool written = shm_.shmWritten(channel);
    if (shm_.shmReadNew(channel, records_[static_cast<size_t>(channel)].data(), shmChannelShapes[channel].slotSize) != 1)
        return false;
    written_[static_cast<size_t>(channel)] = written;
    return true;
}
