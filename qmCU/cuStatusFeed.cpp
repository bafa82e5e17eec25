// Copies of the shared status records for the control unit.
#include "qmCU/cuStatusFeed.h"

#include "services/clock.h"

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

void cuStatusFeed::followWriter() {
    const int64_t now = monotonicUs();
    const uint32_t count = shm_.shmUpdateCount();
    if (!watching_ || count != lastCount_) {
        // An exporter back after a stand, or one that made the area anew (its count starts
        // again), is read whole again: a record it wrote only once would otherwise not
        // come again, or the one it left in a slot the reader had read would pass for new.
        if (watching_ && (!renews_ || count < lastCount_)) shm_.shmForgetReads();
        watching_ = true;
        lastCount_ = count;
        lastMoveUs_ = now;
        renews_ = true;
        return;
    }
    renews_ = now - lastMoveUs_ <= staleAfterUs;
}
