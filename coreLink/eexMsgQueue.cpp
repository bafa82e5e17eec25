// The byte queue of core message records: two-phase reads in place, wrap marker and
// terminator, and the two measures of free room the writers go by.
#include "coreLink/eexMsgQueue.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "osAbstraction/byteOrder.h"

namespace {

// Appends to a text that is cut at the end of its buffer and always terminated.
class boundedText {
public:
    // Needs a size of at least 1, since the terminating zero is written at once.
    boundedText(char* buffer, int32_t size) : buffer_(buffer), size_(size) { buffer_[0] = '\0'; }
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (length_ >= size_ - 1) return;
        va_list args;
        va_start(args, format);
        const int wrote = vsnprintf(buffer_ + length_, static_cast<size_t>(size_ - length_), format, args);
        va_end(args);
        // vsnprintf returns the length the whole text would have had. With size 100 and length 90,
        // a text of 20 characters is cut and length becomes 99, which makes later calls return
        // early.
        if (wrote > 0) length_ = wrote < size_ - length_ ? length_ + wrote : size_ - 1;
    }
    int32_t length() const { return length_; }

private:
    char* buffer_;
    int32_t size_;
    int32_t length_ = 0;
};

constexpr int32_t fullReportBytes = 4086;

}  // namespace

// The limit keeps both the sum and the rounding up to whole words from overflowing. A capacity of
// 520000 gives 520020 bytes, or 130005 words. If the allocation fails size_ stays 0, which makes
// placeFor refuse and getMsgs return null.
eexMsgQueue::eexMsgQueue(uint32_t capacity, mutexObject* mutex) : mutex_(mutex) {
    if (capacity <= std::numeric_limits<uint32_t>::max() - extraBytes - 3) {
        const uint32_t bytes = capacity + extraBytes;
        words_.reset(new (std::nothrow) uint32_t[(bytes + 3) / 4]);
        if (words_) size_ = bytes;
    }
    if (!words_) fprintf(stderr, "Out of memory\n");
    reset(true);
}

// Discards whatever is queued. The methods here call it when queued_ is 0; that count includes
// handed-out records, so a batch still being read is not overwritten.
void eexMsgQueue::reset(bool lock) {
    osaMutexGuardIf hold(mutex_, lock);
    read_ = write_ = release_ = firstRecord;
    queued_ = handedOut_ = messages_ = 0;
    if (size_) writeTerminator(firstRecord);
}

uint32_t eexMsgQueue::lengthAt(uint32_t offset) const { return loadHost32(buffer() + offset + 4); }

void eexMsgQueue::writeTerminator(uint32_t offset) { memset(buffer() + offset, 0, markerBytes); }

// Room for a record at writeAt with its terminator already taken off. An empty queue of 520020
// bytes has 520020 - 12 - 8 = 520000. A writer that has wrapped is bounded by the release mark,
// not the read offset, because handed-out records are still in use.
int64_t eexMsgQueue::freeAt(uint32_t writeAt) const {
    // Behind the release mark the 12 bytes before it stay free for the reader's next IO header.
    if (writeAt >= release_) return int64_t{size_} - writeAt - markerBytes;
    return int64_t{release_} - writeAt - extraBytes;
}

int64_t eexMsgQueue::largestFreeAt(uint32_t writeAt) const {
    const int64_t contiguous = freeAt(writeAt);
    if (writeAt < release_ || release_ <= 15) return contiguous;
    // Before the release mark: less the gap, the next IO header and a terminator.
    const int64_t beforeMark = int64_t{release_} - 32;
    return beforeMark > contiguous ? beforeMark : contiguous;
}

int64_t eexMsgQueue::largestFreeBytes() const { return largestFreeAt(write_); }

// With size 1020, release mark 500 and writer at 900, 112 bytes are free behind the writer and 468
// before the mark, so a record of 200 bytes goes to the first record offset. The comparisons are
// strict, which keeps a wrapped writer below the release mark; equal offsets therefore never mean
// a full queue.
int64_t eexMsgQueue::placeFor(uint64_t n, uint32_t writeAt) const {
    if (size_ == 0) return -1;
    const auto need = static_cast<int64_t>(n);
    if (freeAt(writeAt) > need) return writeAt;
    if (largestFreeAt(writeAt) > need) return firstRecord;
    return -1;
}

// The caller settles the locking. An empty queue starts again at the front, which gives the record
// the longest contiguous room.
int32_t eexMsgQueue::store(const EEXPX_MSG_t* record) {
    const uint32_t msgLen = record->msgLen;
    const uint64_t n = eexpxPaddedSize(msgLen);
    if (queued_ == 0) reset(false);
    const int64_t at = msgLen == 0 ? -1 : placeFor(n, write_);
    if (at < 0) {
        reportFull(n);
        return -1;
    }
    if (static_cast<uint32_t>(at) != write_) {
        writeTerminator(write_);  // the wrap marker the reader follows
        write_ = static_cast<uint32_t>(at);
    }
    uint8_t* to = buffer() + write_;
    const uint64_t used = EEXPX_MSG_HDR_SIZE + uint64_t{msgLen};
    memcpy(to, record, used);
    memset(to + used, 0, n - used);
    // The terminator follows the advanced write offset, so that a reader finds a length of 0
    // behind the newest record and stops there.
    write_ += static_cast<uint32_t>(n);
    queued_ += static_cast<uint32_t>(n);
    writeTerminator(write_);
    ++messages_;
    return 0;
}

// Runs inside store, where the locking is already settled, so print is told not to lock.
void eexMsgQueue::reportFull(uint64_t n) {
    printf("msg Queue is full (%d, %d, %d, %d, %d)\n", static_cast<int>(n), static_cast<int>(freeBytes()),
           static_cast<int>(largestFreeBytes()), static_cast<int>(queued_), static_cast<int>(size_));
    char status[fullReportBytes];
    print(status, sizeof status, false);
    printf("%s", status);
}

int32_t eexMsgQueue::putMsg(const EEXPX_MSG_t* record, bool lock) {
    osaMutexGuardIf hold(mutex_, lock);
    return store(record);
}

// The first loop only simulates the placement and the second stores. A record that is malformed,
// empty, past bLen or without room makes the first loop return 0 before anything is copied.
int32_t eexMsgQueue::putIoMsgs(const EEXPX_IO_t* io, bool lock) {
    osaMutexGuardIf hold(mutex_, lock);
    if (queued_ == 0) reset(false);
    // Place every record as the puts below will, so that a batch that has to wrap
    // part-way is stored whole or not at all.
    uint64_t offset = 0;
    uint32_t writeAt = write_;
    eexpxRecord_t rec{};
    for (uint32_t i = 0; i < io->numMsg; ++i) {
        if (!eexpxi_readRecord(io, offset, &rec) || rec.paddedEnd > io->bLen || rec.msgLen == 0) return 0;
        const int64_t at = placeFor(eexpxPaddedSize(rec.msgLen), writeAt);
        if (at < 0) return 0;
        // Once the simulated writer has wrapped it lies below the release mark, so the following
        // placeFor measures against that mark, just as store will.
        writeAt = static_cast<uint32_t>(at + static_cast<int64_t>(eexpxPaddedSize(rec.msgLen)));
        offset = rec.paddedEnd;
    }
    offset = 0;
    for (uint32_t i = 0; i < io->numMsg; ++i) {
        eexpxi_readRecord(io, offset, &rec);
        store(reinterpret_cast<const EEXPX_MSG_t*>(rec.record));
        offset = rec.paddedEnd;
    }
    return static_cast<int32_t>(io->numMsg);
}

// The IO header overwrites the 12 bytes in front of the batch: the gap at the start of the buffer,
// or the tail of the record before it. With read_ at 100 it fills bytes 88 to 99. A reader must
// therefore be done with one batch before it gets the next.
EEXPX_IO_t* eexMsgQueue::getMsgs(uint32_t count, bool lock) {
    osaMutexGuardIf hold(mutex_, lock);
    if (size_ == 0) return nullptr;
    if (queued_ == 0) {
        reset(false);
    } else if (markerAt(read_)) {
        read_ = firstRecord;  // the writer wrapped here
    }
    uint32_t taken = 0;
    uint32_t bytes = 0;
    while (taken < count && messages_ > 0 && !markerAt(read_ + bytes)) {
        bytes += static_cast<uint32_t>(eexpxPaddedSize(lengthAt(read_ + bytes)));
        ++taken;
        --messages_;
    }
    if (taken == 0) return nullptr;
    auto* header = reinterpret_cast<EEXPX_IO_t*>(buffer() + read_ - EEXPX_IO_HDR_SIZE);
    header->numMsg = taken;
    header->bLen = bytes;
    header->handle = 0;
    // release_ and queued_ stay as they are, which keeps the writer out of the batch until
    // releaseGot.
    read_ += bytes;
    handedOut_ += bytes;
    return header;
}

// Moves the release mark up to the read offset, which opens the batch's bytes to the writer.
// Pointers from getMsgs must not be used after this.
void eexMsgQueue::releaseGot(bool lock) {
    osaMutexGuardIf hold(mutex_, lock);
    release_ = read_;
    queued_ -= handedOut_;
    handedOut_ = 0;
    if (queued_ == 0) {
        reset(false);
    } else if (markerAt(read_)) {
        read_ = firstRecord;
    }
}

int32_t eexMsgQueue::print(char* buffer, int32_t size, bool lock) {
    if (!buffer || size <= 1) return 0;
    osaMutexGuardIf hold(mutex_, lock);
    boundedText text(buffer, size);
    text.add("------------------------------\n");
    text.add("eexMsgQueue: %d/%d Bytes and %d Msg queued (R:%6d W:%6d E:%6d) Buf @ 0x%08x\n",
             static_cast<int>(queued_), static_cast<int>(size_), static_cast<int>(messages_),
             static_cast<int>(read_), static_cast<int>(write_), static_cast<int>(release_),
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(this->buffer())));
    // Every unreleased record, handed out or not, starts at the release mark.
    uint32_t at = release_;
    uint32_t covered = 0;
    bool wrapped = false;
    while (size_ && covered < queued_) {
        if (markerAt(at)) {
            // A second marker, or one at the first record, ends the walk even if fewer bytes than
            // queued_ were covered, so it cannot circle.
            if (wrapped || at == firstRecord) break;
            wrapped = true;
            at = firstRecord;
            continue;
        }
        const uint32_t length = lengthAt(at);
        const auto n = static_cast<uint32_t>(eexpxPaddedSize(length));
        // The printed end leaves out the padding: a record at 12 with length 5 shows 12->25, while
        // the walk advances by the padded size.
        text.add("  %6d->%6d: %5d Bytes Output to %d\n", static_cast<int>(at), static_cast<int>(at + length + 8),
                 static_cast<int>(length), static_cast<int>(loadHost32(this->buffer() + at)));
        covered += n;
        at += n;
    }
    text.add("------------------------------\n");
    return text.length();
}
