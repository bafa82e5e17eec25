// A named area of the serial flash and the records in it: the records queued for
// writing, the newest ones held in memory, the start-up scan of the area's image, the
// choice of where the next record goes and the check of what was read back.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "services/timeStamp.h"
#include "services/trace.h"

// A record in memory, shared by the write queue and the held list of its area: it lives
// while either holds it.
struct flashRecord {
    static constexpr uint32_t unplaced = 0xFFFFFFFF;
    static constexpr uint32_t spareBytes = 8;  // room behind the data for a terminator

    uint32_t length = 0;    // header and data
    uint16_t attempts = 0;  // write attempts, see nextWriteRecord
    bool fixedPlace = false;  // goes to flashAddress rather than the area's write position
    uint32_t flashAddress = 0;
    uint32_t offset = unplaced;  // where in the area it is or was being written
    int32_t sequence = 0;        // from its header
    bool blockRepair = false;    // the rewrite of a disturbed block; no record of its own
    std::vector<uint8_t> buffer;  // header and data, then spareBytes
};
using flashRecordRef = std::shared_ptr<flashRecord>;

struct flashAreaSettings {
    std::string name;
    char areaId;
    uint32_t address;  // a multiple of 64 KiB
    uint32_t length;   // above 65535
    uint32_t sectorSize;  // 256 to 65536, a multiple of 256
    int recordsToKeep;    // clamped to 1..1000
    char signature1;
    char signature2;
    uint16_t signatureShort;
};

class flashArea {
public:
    static constexpr uint32_t blockBytes = 0x10000;  // what one sector erase clears

    flashArea(const flashAreaSettings& settings, traceLevel* level);

    // The start-up read: a fresh image buffer of the area's length, where it lies.
    uint8_t* startAreaRead(uint32_t* address, uint32_t* length);
    // Scans the image read at start: 3; 15 for a length outside sector size..area
    // length, 16 for an image that is not the area's buffer. The newest whole records
    // are held, the next sequence number and write position derived, and a disturbed
    // erased tail behind the newest record planned for rewriting. The image buffer goes.
    int scanAreaData(const uint8_t* image, uint32_t length);

    // Queues a record of the data: 3, or 10 for an empty one, one over 65507 bytes or
    // one that does not fit the area. Queued records of the area that are not in flight
    // are superseded by it and dropped; headInFlight: the head is being transferred.
    int queueRecord(const void* data, uint32_t length, const timeStamp* stamp, bool headInFlight,
                    int32_t* sequence);
    // The head of the queue and where to write it, or null when the queue is empty.
    const uint8_t* nextWriteRecord(uint32_t* address, uint32_t* length);
    // The bytes read back after a write: 0 equal (the record leaves the queue); 1 no
    // write was active; 2 different, the record moved to the next good 64 KiB block;
    // 3 different and every block has failed.
    int flashReadBackComplete(const uint8_t* bytes);
    // Attempts of the head record while a write is active, else 0.
    int writeAttempts() const;
    // The data of the held record back places before the newest (the oldest when back
    // reaches the number held), writable with spare bytes behind it; null without a
    // record or with a header that does not check.
    uint8_t* latestRecord(int back, uint32_t* length);

    // "Area <index>: held=.. q'd=.. sent=.. Seq#=.. currOffset=<hex> rate=.. name=.."
    void printStatus(std::ostream& out, int index) const;

    char areaId() const { return areaId_; }
    const std::string& name() const { return name_; }
    uint32_t address() const { return address_; }
    uint32_t length() const { return length_; }
    bool scanned() const { return scanned_; }
    int32_t readCount() const { return readCount_; }
    int32_t seqNum() const { return seqNum_; }
    uint32_t currOffset() const { return currOffset_; }
    uint32_t sentCount() const { return sentCount_; }
    bool writingIsActive() const { return writingIsActive_; }
    size_t heldCount() const { return heldRecords_.size(); }
    const std::deque<flashRecordRef>& writeQueue() const { return writeQueue_; }
    bool sectorIsBad(uint32_t block) const { return block < badSectors_.size() && badSectors_[block]; }
    // The record with this sequence number is in the write queue.
    bool isQueued(int32_t sequence) const;
    // The last record written and verified had this sequence number.
    bool wasWritten(int32_t sequence) const { return anyWritten_ && lastWritten_ == sequence; }

private:
    uint32_t roundToSector(uint64_t offset) const;  // up to a sector, 0 when past the area
    void keepHeld(const flashRecordRef& record);
    void dropSuperseded(bool headInFlight);
    void checkErasedTail(const uint8_t* image, uint32_t length, uint32_t newest, uint32_t end);
    void releaseImage();

    char areaId_;
    bool scanned_ = false;
    timeStamp created_{};
    bool writingIsActive_ = false;
    uint32_t sentCount_ = 0;
    int32_t seqNum_ = 0;
    uint32_t currOffset_ = 0;
    uint32_t address_;
    uint32_t length_;
    uint32_t sectorSize_;
    uint32_t signature_;
    uint16_t maxHeld_;
    std::string name_;
    int32_t readCount_ = 0;
    std::vector<uint8_t> bigBuff_;
    std::deque<flashRecordRef> heldRecords_;  // oldest first
    std::deque<flashRecordRef> writeQueue_;   // head first
    std::vector<bool> badSectors_;            // one per 64 KiB block
    bool anyWritten_ = false;
    int32_t lastWritten_ = 0;
    traceLevel* pTraceLevel;
};
