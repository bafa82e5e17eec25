// The shared status area over POSIX shared memory.
#include "services/qmSharedMem.h"

#include "osAbstraction/uniqueFd.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* sourceName = "qmSharedMem";
constexpr uint32_t neverRead = 100;
// A reader whose copy was overwritten tries again this often before it gives up until
// its next poll.
constexpr int readAttempts = 4;

// The words may be unaligned (channel 7); an aligned or unaligned 4-byte access within a
// cache line is a single access on x86.
uint32_t loadWord(const uint8_t* at) {
    uint32_t word;
    memcpy(&word, at, sizeof word);
    return word;
}
void storeWord(uint8_t* at, uint32_t word) { memcpy(at, &word, sizeof word); }

// Writer: stores before the fence become visible before stores after it.
void publishFence() { std::atomic_thread_fence(std::memory_order_release); }
// Reader: loads before the fence complete before loads after it.
void observeFence() { std::atomic_thread_fence(std::memory_order_acquire); }

uint32_t roundToPages(uint32_t bytes) {
    const long page = sysconf(_SC_PAGESIZE);
    const uint32_t p = page > 0 ? static_cast<uint32_t>(page) : 4096;
    return (bytes + p - 1) / p * p;
}

// Reading past the end of a shorter object would fault.
bool sizedFor(int fd, uint32_t length) {
    struct stat st {};
    return fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(length);
}

// Whether both descriptors are open on one object; one that cannot be looked at counts as
// the same, so that nothing is followed or removed on a guess.
bool sameObject(int a, int b) {
    struct stat first {};
    struct stat second {};
    if (fstat(a, &first) != 0 || fstat(b, &second) != 0) return true;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Whether the name now names another object than the descriptor's.
bool nameMovedOn(int fd) {
    const uniqueFd named(shm_open(sharedStatusMem::objectName, O_RDONLY, 0));
    return named.valid() && !sameObject(named.get(), fd);
}

// Removes the name while it still names the descriptor's object: a later writer's stays.
// False only when a removal failed.
bool removeOwnName(int fd) { return nameMovedOn(fd) || shm_unlink(sharedStatusMem::objectName) == 0; }

}  // namespace

sharedStatusMem::~sharedStatusMem() { unmap(); }

void sharedStatusMem::unmap() {
    if (address_) munmap(address_, length_);
    address_ = nullptr;
    length_ = 0;
    opened_ = false;
    areaFd_.reset();
}

int sharedStatusMem::initSharedMem(ErrTrcLog* log, bool writer) {
    if (opened_) {
        printf("ERROR: initSharedMem already opened\n");
        unmap();
    }
    log_ = log;
    writer_ = writer;
    const uint32_t length = roundToPages(shmUsedBytes);

    // A writer never reuses the last writer's object: a reader still mapping it keeps it
    // whole (nothing truncates it under the reader), and the new object's identity tells
    // the reader that another writer started. Only the writer writes, so others get read
    // access only.
    if (writer) shm_unlink(objectName);
    uniqueFd fd(writer ? shm_open(objectName, O_RDWR | O_CREAT | O_EXCL, 0644)
                       : shm_open(objectName, O_RDONLY, 0));
    if (fd.get() < 0) {
        QM_REPORT(log_, 4, 18004, sourceName, "Shared memory: shm_open call failed: %s", strerror(errno));
        return -1;
    }
    // The pages are reserved, not only sized: a file system without room says so here,
    // where a sized object would fault at its first write.
    const int reserveError = writer ? posix_fallocate(fd.get(), 0, length) : 0;
    if (reserveError != 0) {
        removeOwnName(fd.get());
        QM_REPORT(log_, 4, 18005, sourceName, "Shared memory allocation (posix_fallocate) failure: %s",
                  strerror(reserveError));
        return -1;
    }
    if (!writer && !sizedFor(fd.get(), length)) {
        QM_REPORT(log_, 4, 18006, sourceName, "Shared memory mmap failure: the area is shorter than its layout");
        return -1;
    }
    if (!mapArea(fd, length)) {
        const int reason = errno;
        if (writer) removeOwnName(fd.get());
        QM_REPORT(log_, 4, 18006, sourceName, "Shared memory mmap failure: %s", strerror(reason));
        return -1;
    }
    if (writer) memset(address_, 0, length_);
    return 0;
}

bool sharedStatusMem::mapArea(uniqueFd& object, uint32_t length) {
    void* area = mmap(nullptr, length, writer_ ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, object.get(), 0);
    if (area == MAP_FAILED) return false;
    if (address_) munmap(address_, length_);
    address_ = static_cast<uint8_t*>(area);
    length_ = length;
    areaFd_ = std::move(object);
    shrinkReported_ = false;
    for (int c = 0; c < shmChannelCount; ++c) {
        const uint32_t offset = shmChannelOffset(c);
        channels_[c] = channelDesc{shmChannelShapes[c].slotCount, shmChannelShapes[c].slotSize,
                                   neverRead, address_ + offset + 8,
                                   address_ + shmAreaCounterOffset, address_ + offset,
                                   address_ + offset + 4};
    }
    opened_ = true;
    return true;
}

int sharedStatusMem::closeSharedMem() {
    if (address_) {
        if (munmap(address_, length_) != 0) {
            QM_REPORT(log_, 4, 18002, sourceName, "Error un-mapping shared memory: %s", strerror(errno));
            return -1;
        }
        address_ = nullptr;
        length_ = 0;
        // A reader's close must not take the name from under the writer, nor a writer's
        // from under a later writer, whose area the name names now.
        if (writer_ && !removeOwnName(areaFd_.get()))
            QM_REPORT(log_, 4, 18003, sourceName, "Error removing shared memory region: %s", strerror(errno));
        areaFd_.reset();
    }
    opened_ = false;
    return 0;
}

bool sharedStatusMem::shmFollowName() {
    if (!opened_ || writer_) return false;
    uniqueFd named(shm_open(objectName, O_RDONLY, 0));
    // No name (the last writer removed it and the next has not made its own yet), the area
    // mapped here, or one not yet sized by its writer: a later look.
    if (!named.valid() || sameObject(named.get(), areaFd_.get()) || !sizedFor(named.get(), length_)) return false;
    const bool followed = mapArea(named, length_);
    if (!followed && !followFailReported_)
        QM_REPORT(log_, 4, 18006, sourceName, "Shared memory mmap failure: the new area is not followed: %s",
                  strerror(errno));
    followFailReported_ = !followed;
    return followed;
}

bool sharedStatusMem::writable(int channel) const {
    return opened_ && writer_ && channel >= 0 && channel < shmChannelCount;
}

int sharedStatusMem::shmNextWriteSlot(int channel, uint8_t** slot) {
    *slot = nextSlot(channel);
    return *slot ? 0 : -1;
}

uint8_t* sharedStatusMem::nextSlot(int channel) {
    if (!writable(channel)) return nullptr;
    const channelDesc& c = channels_[channel];
    return c.slots + (loadWord(c.writeIndex) + 1) % c.slotCount * c.slotSize;
}

int sharedStatusMem::shmCommitWrite(int channel) {
    if (!writable(channel)) return -1;
    const channelDesc& c = channels_[channel];
    publishFence();  // the slot's content before the index that names it
    storeWord(c.writeIndex, (loadWord(c.writeIndex) + 1) % c.slotCount);
    storeWord(c.writeCount, loadWord(c.writeCount) + 1);
    storeWord(c.areaCounter, loadWord(c.areaCounter) + 1);
    publishFence();  // the counts before the next slot's filling
    return 0;
}

bool sharedStatusMem::wholeForReading() {
    if (writer_) return true;
    const bool whole = sizedFor(areaFd_.get(), length_);
    if (!whole && !shrinkReported_)
        QM_REPORT(log_, 4, 18006, sourceName, "Shared memory shorter than its layout: not read until whole again");
    shrinkReported_ = !whole;
    return whole;
}

int sharedStatusMem::shmReadNew(int channel, void* record, uint32_t recordSize) {
    if (!opened_ || channel < 0 || channel >= shmChannelCount || !wholeForReading()) return 0;
    channelDesc& c = channels_[channel];
    const uint32_t bytes = recordSize < c.slotSize ? recordSize : c.slotSize;
    for (int attempt = 0; attempt < readAttempts; ++attempt) {
        // The index is stored before the count, so it is at least as new as `before`.
        const uint32_t before = loadWord(c.writeCount);
        observeFence();
        const uint32_t index = loadWord(c.writeIndex);
        observeFence();
        if (index >= c.slotCount || index == c.lastRead) return 0;
        memcpy(record, c.slots + index * c.slotSize, bytes);
        observeFence();
        const uint32_t after = loadWord(c.writeCount);
        // The writer starts refilling this slot only after slotCount - 1 further commits.
        if (after - before <= c.slotCount - 2) {
            c.lastRead = index;
            return 1;
        }
    }
    return 0;
}

// The write count alone is 0 again after 2^32 commits; with the write index, which cycles
// through an odd number of slots, both are 0 together only after slot count times as many.
static_assert(
    [] {
        for (const shmChannelShape& shape : shmChannelShapes)
            if (shape.slotCount % 2 == 0) return false;
        return true;
    }(),
    "every channel has an odd number of slots");

bool sharedStatusMem::shmWritten(int channel) {
    if (!opened_ || channel < 0 || channel >= shmChannelCount || !wholeForReading()) return false;
    const channelDesc& c = channels_[channel];
    return loadWord(c.writeCount) != 0 || loadWord(c.writeIndex) != 0;
}

uint32_t sharedStatusMem::shmUpdateCount() {
    if (!opened_ || !wholeForReading()) return 0;
    return loadWord(address_ + shmAreaCounterOffset);
}

void sharedStatusMem::shmForgetReads() {
    for (channelDesc& c : channels_) c.lastRead = neverRead;
}

void sharedStatusMem::shmPrint(int channel) {
    if (!opened_ || !wholeForReading()) return;
    const int first = channel == shmChannelCount ? 0 : channel;
    const int last = channel == shmChannelCount ? shmChannelCount - 1 : channel;
    if (first < 0 || last >= shmChannelCount) return;
    for (int n = first; n <= last; ++n) {
        const channelDesc& c = channels_[n];
        printf("SHMEM: %d %dx%4dBytes W:%3d R:%3d @0x%08x Cnt: %3d\n", n,
               static_cast<int>(c.slotCount), static_cast<int>(c.slotSize),
               static_cast<int>(loadWord(c.writeIndex)), static_cast<int>(c.lastRead),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(c.slots)),
               static_cast<int>(loadWord(c.writeCount)));
    }
}
