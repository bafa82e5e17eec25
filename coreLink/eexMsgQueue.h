// The byte queue of core message records between the threads of the exporter and the
// core thread: records stored back to back in one buffer, handed to the reader in place
// with an IO header written directly in front, so that a batch goes to the core as it lies.
#pragma once

#include <cstdint>
#include <memory>

#include "radioCore/eexpxIo.h"
#include "osAbstraction/osaMutex.h"

class eexMsgQueue {
public:
    // Bytes 0-11 stay free for the IO header of a batch that starts at the first record.
    static constexpr uint32_t firstRecord = EEXPX_IO_HDR_SIZE;
    // A terminator or wrap marker: a record header of length 0.
    static constexpr uint32_t markerBytes = EEXPX_MSG_HDR_SIZE;
    // Allocated beyond the capacity: the gap before the first record and a terminator.
    static constexpr uint32_t extraBytes = firstRecord + markerBytes;

    // mutex may be null (then no operation locks); it is not owned and may be shared.
    // An allocation failure prints "Out of memory" and leaves a queue that refuses puts.
    eexMsgQueue(uint32_t capacity, mutexObject* mutex);
    eexMsgQueue(const eexMsgQueue&) = delete;
    eexMsgQueue& operator=(const eexMsgQueue&) = delete;

    // Every operation takes the mutex for its whole duration when lock is set.
    void reset(bool lock);
    // Copies one record (output-to word, length L, L bytes) in: 0, or -1 when there is no
    // room (reported with the queue's status). A record of length 0 reads as a marker and
    // is refused.
    int32_t putMsg(const EEXPX_MSG_t* record, bool lock);
    // Copies all records of the structure in, or none when they would not all be stored;
    // returns the number stored.
    int32_t putIoMsgs(const EEXPX_IO_t* io, bool lock);
    // Up to count records in place behind their IO header {count, bytes, 0}, or null when
    // the queue holds none. A batch never crosses the wrap point.
    EEXPX_IO_t* getMsgs(uint32_t count, bool lock);
    // Gives back the bytes of every record handed out since the last release.
    void releaseGot(bool lock);
    // The queue's status text, cut to size - 1 characters; its length.
    int32_t print(char* buffer, int32_t size, bool lock);

    // Contiguous room after the write offset, less a terminator.
    int64_t freeBytes() const { return freeAt(write_); }
    // freeBytes, or the room before the release mark when that is larger.
    int64_t largestFreeBytes() const;

    uint32_t size() const { return size_; }
    uint32_t readOffset() const { return read_; }
    uint32_t writeOffset() const { return write_; }
    uint32_t releaseMark() const { return release_; }
    uint32_t queuedBytes() const { return queued_; }
    uint32_t messageCount() const { return messages_; }
    const uint8_t* bytes() const { return buffer(); }

private:
    uint8_t* buffer() const { return reinterpret_cast<uint8_t*>(words_.get()); }
    uint32_t lengthAt(uint32_t offset) const;
    bool markerAt(uint32_t offset) const { return lengthAt(offset) == 0; }
    int64_t freeAt(uint32_t writeAt) const;
    int64_t largestFreeAt(uint32_t writeAt) const;
    // Where a record of n bytes goes with the writer at writeAt: writeAt itself, the first
    // record offset behind a wrap marker, or -1 when it does not fit.
    int64_t placeFor(uint64_t n, uint32_t writeAt) const;
    void writeTerminator(uint32_t offset);
    int32_t store(const EEXPX_MSG_t* record);
    void reportFull(uint64_t n);

    std::unique_ptr<uint32_t[]> words_;  // word-aligned so that IO headers can be read in place
    mutexObject* mutex_;
    uint32_t write_ = firstRecord;
    uint32_t read_ = firstRecord;
    uint32_t release_ = firstRecord;
    uint32_t size_ = 0;
    uint32_t queued_ = 0;     // put and not yet released, handed-out records included
    uint32_t handedOut_ = 0;  // handed out since the last release
    uint32_t messages_ = 0;   // put and not yet handed out
};
