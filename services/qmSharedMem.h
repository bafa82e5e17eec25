// The shared status area between qmMn (writer) and qmCU (reader): eight ring channels of
// fixed slots in one POSIX shared-memory object. The writer fills the slot after the
// newest and commits it; a reader copies the newest slot when it changed since its last
// read. No lock crosses the processes: the writer touches only the slot after the newest
// until it commits, and a reader checks the write count around its copy, so a copy that
// the writer may have overwritten meanwhile is never handed out. Every writer start makes
// a new area under the name; a reader follows it by the area's identity.
#pragma once

#include <cstdint>

#include "osAbstraction/uniqueFd.h"
#include "services/errTrcLog.h"
#include "services/sharedMemLayout.h"

class sharedStatusMem {
public:
    static constexpr const char* objectName = "/qmMainStatusShare";

    sharedStatusMem() = default;
    ~sharedStatusMem();  // unmaps; the name stays for the next writer or readers
    sharedStatusMem(const sharedStatusMem&) = delete;
    sharedStatusMem& operator=(const sharedStatusMem&) = delete;

    // Writer: makes the object anew under the name (the last writer's, if any, is left to
    // the readers that still map it, whole), sizes and zeroes it. Reader: opens it
    // read-only; it must exist with its full size. 0, or -1 after an error report.
    int initSharedMem(ErrTrcLog* log, bool writer);
    // Unmaps the area; the writer also removes the name while it still names this area
    // (a later writer's is not this one's to remove). 0, or -1 when unmapping fails.
    int closeSharedMem();

    // Writer only: the slot to fill for the next commit of the channel. 0, or -1 and null.
    // The slot may be unaligned (channel 7): fill it with memcpy.
    int shmNextWriteSlot(int channel, uint8_t** slot);
    // Writer only: publishes the filled slot. 0, or -1.
    int shmCommitWrite(int channel);

    // Copies the newest slot of the channel into record (at most recordSize bytes, the
    // rest of the record untouched) when it differs from the last one read here. Returns
    // 1 when a record was copied, 0 when none, and 0 (reported once until it is whole
    // again) while the object is shorter than the mapping: another writer shrank it.
    int shmReadNew(int channel, void* record, uint32_t recordSize);
    // Whether the writer has committed the channel since it made the area: until then the
    // channel's slots hold the zeros they were made with, no record. False while the
    // object is shorter than the mapping.
    bool shmWritten(int channel);
    // The area's update count, which every commit of any channel advances: a count that
    // stands tells a reader that its writer no longer writes. 0 while the object is
    // shorter than the mapping.
    uint32_t shmUpdateCount();
    // Reader: the next read of each channel gives its newest slot, as the first read
    // after opening does.
    void shmForgetReads();
    // Reader: when the name now names another area than the one mapped (a writer started
    // since, which made its own) and that one has its full size, maps it in place of the
    // old one and forgets the reads; true when it did.
    bool shmFollowName();

    // One line for the channel, or for every channel when it is 8.
    void shmPrint(int channel);

    uint8_t* shmSlotCh0() { return nextSlot(0); }
    int shmCommitCh0() { return shmCommitWrite(0); }
    uint8_t* shmSlotCh1() { return nextSlot(1); }
    int shmCommitCh1() { return shmCommitWrite(1); }
    uint8_t* shmSlotCh4() { return nextSlot(4); }
    int shmCommitCh4() { return shmCommitWrite(4); }

    uint32_t mappedLength() const { return length_; }

private:
    struct channelDesc {
        uint32_t slotCount;
        uint32_t slotSize;
        uint32_t lastRead;      // 100 after opening: no channel has such an index
        uint8_t* slots;         // the channel's first slot
        uint8_t* areaCounter;   // the area update counter
        uint8_t* writeCount;
        uint8_t* writeIndex;
    };

    uint8_t* nextSlot(int channel);
    bool writable(int channel) const;
    // Maps the object of the descriptor, which it takes, in place of any area mapped, and
    // lays the channels over it, none read yet; false when it cannot be mapped (the
    // descriptor then stays with the caller).
    bool mapArea(uniqueFd& object, uint32_t length);
    // The reader's check before every look into the mapping: a page past the object's
    // end would end the process with a bus error.
    bool wholeForReading();
    void unmap();

    ErrTrcLog* log_ = nullptr;
    bool writer_ = false;
    bool opened_ = false;
    bool shrinkReported_ = false;
    bool followFailReported_ = false;
    uniqueFd areaFd_;  // the mapped object: its size and identity are checked through it
    uint8_t* address_ = nullptr;
    uint32_t length_ = 0;
    channelDesc channels_[shmChannelCount] = {};
};
