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
    uint32_t count = shm_.shmUpdateCount();
    // A count that stands is an exporter that stopped, or one that was replaced: a new
    // exporter writes in a memory of its own, whatever count it reached there.
    bool followed = false;
    if (watching_ && count == lastCount_ && now - lastLookUs_ >= lookEveryUs) {
        lastLookUs_ = now;
        followed = shm_.shmFollowName();
        if (followed) count = shm_.shmUpdateCount();
    }
    if (followed) awaitingFirstRecord_ = true;
    // A new memory counts from 0: the new exporter's first commit moves it.
    if (awaitingFirstRecord_ && count != 0) {
        awaitingFirstRecord_ = false;
        newWriter_ = true;
    }
    if (!watching_ || followed || count != lastCount_) {
        // An exporter back after a stand is read whole again: a record it wrote only once
        // would otherwise not come again.
        if (watching_ && !renews_) shm_.shmForgetReads();
        watching_ = true;
        lastCount_ = count;
        lastMoveUs_ = now;
        lastLookUs_ = now;
        renews_ = true;
        return;
    }
    renews_ = now - lastMoveUs_ <= staleAfterUs;
}

bool cuStatusFeed::takeNewWriter() {
    const bool taken = newWriter_;
    newWriter_ = false;
    return taken;
}
