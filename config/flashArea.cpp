// Flash areas: record creation, the start-up scan, placement of the next record and the
// evaluation of a readback.
#include "config/flashArea.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <iterator>
#include <map>

#include "config/flashAreaImage.h"
#include "config/flashRecordHeader.h"
#include "osAbstraction/hexDump.h"
#include "services/crc.h"

using namespace flashRecordLayout;

namespace {

// What the scan takes as the end of the newest record: eight bytes more than the writer
// puts there, so that the erased check also covers them.
constexpr uint32_t recordEndMargin = headerBytes + 8;
// Limits the dump of the image at trace level 4, as an area is longer than 65535 bytes.
constexpr int scanDumpBytes = 3000;
// Counted from the start of the newest record, not from the start of the area.
constexpr int tailDumpBytes = 2000;

// One past the number, wrapping at the end of the signed range without overflow.
int32_t nextSequence(int32_t sequence) {
    // After 2147483647 comes -2147483648; the same step in signed arithmetic would be undefined.
    return static_cast<int32_t>(static_cast<uint32_t>(sequence) + 1u);
}

}  // namespace

// The signature is packed as first character in the top byte, second in the next, short value in
// the low 16 bits: 'A', 'B' and 0x1234 give 0x41421234. The casts through uint8_t keep a negative
// char from spreading its sign over the other bits. At least one record is kept, so the newest
// stays held even when the setting is 0. The list of bad blocks is rounded up, so a last partial
// block has an entry too: a length of 0x18000 gives two.
flashArea::flashArea(const flashAreaSettings& settings, traceLevel* level)
    : areaId_(settings.areaId),
      created_(timeStampNow()),
      address_(settings.address),
      length_(settings.length),
      sectorSize_(settings.sectorSize),
      signature_((static_cast<uint32_t>(static_cast<uint8_t>(settings.signature1)) << 24) |
                 (static_cast<uint32_t>(static_cast<uint8_t>(settings.signature2)) << 16) |
                 settings.signatureShort),
      maxHeld_(static_cast<uint16_t>(std::clamp(settings.recordsToKeep, 1, 1000))),
      name_(settings.name),
      badSectors_((settings.length + blockBytes - 1) / blockBytes, false),
      pTraceLevel(level) {}

// With sectors of 4096 bytes, 5000 becomes 8192 and 8192 stays as it is. A result equal to the
// area's length already gives 0, so the write position wraps to the start of the area.
uint32_t flashArea::roundToSector(uint64_t offset) const {
    // The sum is formed in 64 bits so that an offset near the top of the 32-bit range cannot wrap
    // before the comparison.
    const uint64_t rounded = (offset + sectorSize_ - 1) / sectorSize_ * sectorSize_;
    return rounded < length_ ? static_cast<uint32_t>(rounded) : 0;
}

// The caller fills the returned buffer and hands the same pointer to scanAreaData, which accepts
// no other. A second call before the scan wipes what was read.
uint8_t* flashArea::startAreaRead(uint32_t* address, uint32_t* length) {
    bigBuff_.assign(length_, 0);
    QM_TRACE(pTraceLevel, 4, "bigBuff created at = %p\n", static_cast<void*>(bigBuff_.data()));
    // Counts the reads started since the last completed scan: a good scan sets it back to 0, a
    // refused one leaves it.
    ++readCount_;
    *address = address_;
    *length = length_;
    return bigBuff_.data();
}

// Swapping with an empty vector gives the memory back; clear() would keep the capacity of a whole
// area.
void flashArea::releaseImage() { std::vector<uint8_t>().swap(bigBuff_); }

// The held records, sequence number and write position are reset before the arguments are checked,
// so a refused image leaves the area empty but marked as scanned. An image without a whole record
// also returns 3, with writing to start at offset 0 and sequence 0.
int flashArea::scanAreaData(const uint8_t* image, uint32_t length) {
    heldRecords_.clear();
    scanned_ = true;
    seqNum_ = 0;
    currOffset_ = 0;
    int error = 0;
    // Both checks come before the first byte of the image is touched. The test for an empty buffer
    // is needed because a null image could equal the data pointer of an empty vector.
    if (length > length_ || length < sectorSize_) {
        error = 15;
    } else if (bigBuff_.empty() || image != bigBuff_.data()) {
        QM_TRACE(pTraceLevel, 1, "datBuff = %p,  bigBuff = %p\n", static_cast<const void*>(image),
                 static_cast<void*>(bigBuff_.data()));
        error = 16;
    }
    // The buffer goes on refusal too, so another scan needs a new startAreaRead first.
    if (error != 0) {
        releaseImage();
        return error;
    }
    if (traceOn(pTraceLevel, 4)) {
        tracePrint(pTraceLevel, "Hex dump for %s (%u Bytes) ...........\n", name_.c_str(), length);
        hexDumpStream(std::cout, image, static_cast<int>(std::min<uint32_t>(length, scanDumpBytes)));
        std::cout.flush();
    }

    // Every sector start is looked at: a record is taken only when it is whole. The first
    // position of a sequence number counts.
    const std::map<int32_t, uint32_t> positions = wholeFlashRecords(image, length, sectorSize_, areaId_, pTraceLevel);

    if (!positions.empty()) {
        // The map is ordered by sequence number, so its last entry is the newest record wherever
        // it lies: with 41 at 0x3000 and 42 at 0, the newest is 42 at 0 and the next number is 43.
        const auto newest = std::prev(positions.end());
        seqNum_ = nextSequence(newest->first);
        const size_t keep = std::min<size_t>(positions.size(), maxHeld_);
        QM_TRACE(pTraceLevel, 2, "Recs found=%zu, will keep %zu\n", positions.size(), keep);
        // Starts keep entries before the end, so the list fills oldest first, as latestRecord
        // expects. Of five records with a limit of three, the third to fifth are held.
        for (auto it = std::prev(positions.end(), static_cast<std::ptrdiff_t>(keep)); it != positions.end(); ++it) {
            const uint32_t p = it->second;
            const uint32_t total = headerBytes + getFlashRecordHeader(image + p).dataLength;
            auto record = std::make_shared<flashRecord>();
            record->length = total;
            record->offset = p;
            record->sequence = it->first;
            record->buffer.assign(total + flashRecord::spareBytes, 0);
            std::memcpy(record->buffer.data(), image + p, total);
            heldRecords_.push_back(record);
        }
        QM_TRACE(pTraceLevel, 1, "Records retained quant = %zu\n", heldRecords_.size());
        // The margin counts from the end of the data behind the header's own length: with 100 data
        // bytes, end lies headerBytes + 108 past the record's start.
        const uint32_t end =
            newest->second + getFlashRecordHeader(image + newest->second).dataLength + recordEndMargin;
        // This includes the eight extra bytes, unlike the step after a write. In 4096-byte
        // sectors, a record of 4090 bytes at 0 is followed at 4096 while running, but at 8192
        // after a scan.
        currOffset_ = roundToSector(end);
        // Must run before the image is released, as it reads the image and copies from it.
        checkErasedTail(image, length, newest->second, end);
    }
    readCount_ = 0;
    releaseImage();
    return 3;
}

// Looks only from end to the end of the 64 KiB block in which the newest record starts. For a
// record at 0x12000 with end 0x12200 that is 0x12200 to 0x1FFFF. When end reaches past the block,
// nothing is checked. The first byte other than 0xFF plans one rewrite and ends the search.
void flashArea::checkErasedTail(const uint8_t* image, uint32_t length, uint32_t newest, uint32_t end) {
    const uint32_t blockStart = newest / blockBytes * blockBytes;
    const uint32_t blockEnd = std::min(blockStart + blockBytes, length);
    QM_TRACE(pTraceLevel, 2, "Checking data from address %0X to %0X\n", newest, blockEnd);
    if (traceOn(pTraceLevel, 3)) {
        tracePrint(pTraceLevel, "Hex dump inc last good rec......\n");
        hexDumpStream(std::cout, image + newest,
                      static_cast<int>(std::min<uint32_t>(length - newest, tailDumpBytes)));
        std::cout.flush();
    }
    for (uint32_t at = end; at < blockEnd; ++at) {
        if (image[at] == 0xFF) continue;
        QM_TRACE(pTraceLevel, 0,
                 "Found un-erased byte at offset %0X, data=%02X. Last rec start=%x end=%x \n sector "
                 "start=%x end=%x\n",
                 at, image[at], newest, end, blockStart, blockEnd);
        QM_TRACE(pTraceLevel, 0, "Re-writing %u bytes from %0x to %0x\n", end - blockStart, blockStart,
                 end - 1);
        // The block is erased and written back with its valid content, so that what
        // follows lands on erased flash.
        auto repair = std::make_shared<flashRecord>();
        // Reaches back to the block's start, because the erase also clears older records there.
        // The loop ran only because end lies below blockEnd, so the copy stays inside the image.
        repair->length = end - blockStart;
        repair->offset = blockStart;
        // A fixed place keeps nextWriteRecord from using or moving currOffset_, so the position
        // found by the scan still holds for the next record.
        repair->fixedPlace = true;
        repair->flashAddress = address_ + blockStart;
        repair->blockRepair = true;
        repair->buffer.assign(image + blockStart, image + end);
        repair->buffer.resize(repair->length + flashRecord::spareBytes, 0);
        // The rewrite has to be the first write: its erase would destroy a record put into the
        // same block before it.
        writeQueue_.clear();
        writingIsActive_ = false;
        writeQueue_.push_back(repair);
        return;
    }
}

// A record pushed out here lives on while the write queue still refers to it. As the limit is at
// least 1, the record just added stays.
void flashArea::keepHeld(const flashRecordRef& record) {
    heldRecords_.push_back(record);
    while (heldRecords_.size() > maxHeld_) heldRecords_.pop_front();
}

// Only the latest data needs to reach the flash, so older waiting records go. Two kinds stay: a
// block repair, which carries earlier records, and a head in flight, whose buffer is in use and
// must match its readback. Dropped records may still be in the held list.
void flashArea::dropSuperseded(bool headInFlight) {
    for (auto it = writeQueue_.begin(); it != writeQueue_.end();) {
        // A head in flight is not erased, so no later record can move to the front and be mistaken
        // for it.
        const bool inFlight = headInFlight && it == writeQueue_.begin();
        if ((*it)->blockRepair || inFlight) {
            ++it;
            continue;
        }
        QM_TRACE(pTraceLevel, 2, "Record %i superseded before it was written\n", (*it)->sequence);
        // With the flag cleared, a late readback for the dropped head gets 1 instead of being
        // compared with another record.
        if (it == writeQueue_.begin()) writingIsActive_ = false;
        it = writeQueue_.erase(it);
    }
}

// A refused length uses up no sequence number, but a record later superseded does, so the numbers
// on flash may have gaps.
int flashArea::queueRecord(const void* data, uint32_t length, const timeStamp* stamp, bool headInFlight,
                           int32_t* sequence) {
    // The limit on data bytes keeps the length within the header's 16-bit field, and the 64-bit
    // sum cannot wrap.
    if (length == 0 || length > maxDataBytes || static_cast<uint64_t>(length) + headerBytes > length_) {
        QM_TRACE(pTraceLevel, 0, "Invalid record size (%u)\n", length);
        return 10;
    }
    // A missing stamp, or one whose seconds are 0, is replaced by the current time.
    const timeStamp when = (stamp && stamp->sec != 0) ? *stamp : timeStampNow();

    auto record = std::make_shared<flashRecord>();
    record->length = length + headerBytes;
    record->sequence = seqNum_;
    seqNum_ = nextSequence(seqNum_);
    record->buffer.assign(record->length + flashRecord::spareBytes, 0);
    std::memcpy(record->buffer.data() + headerBytes, data, length);

    flashRecordHeader header;
    header.sequence = record->sequence;
    header.seconds = static_cast<uint32_t>(when.sec);
    header.microseconds = static_cast<uint32_t>(when.usec);
    header.signature = signature_;
    header.dataLength = static_cast<uint16_t>(length);
    header.recordType = recordType;
    header.areaId = static_cast<uint8_t>(areaId_);
    header.dataCrc = crc16(data, length);
    // The header goes into the buffer twice: flashHeaderCrc works on the bytes there, so the other
    // fields must be in place before it runs, and the second call stores its result.
    putFlashRecordHeader(header, record->buffer.data());
    header.headerCrc = flashHeaderCrc(record->buffer.data());
    putFlashRecordHeader(header, record->buffer.data());

    // Must come before the new record is queued, or the new record would be dropped with the old
    // ones.
    dropSuperseded(headInFlight);
    writeQueue_.push_back(record);
    // From here latestRecord returns the new data, even before it has been written.
    keepHeld(record);
    QM_TRACE(pTraceLevel, 2, "New record queued\n");
    QM_TRACE(pTraceLevel, 3, "Record created with no errors\n");
    if (sequence) *sequence = record->sequence;
    return 3;
}

// The record stays at the head until its readback matches, so a further call offers the same
// record again. The pointer leads into that record's buffer, not to a copy.
const uint8_t* flashArea::nextWriteRecord(uint32_t* address, uint32_t* length) {
    if (writeQueue_.empty()) {
        writingIsActive_ = false;
        *length = 0;
        return nullptr;
    }
    flashRecord& record = *writeQueue_.front();
    // For a record at the write position, the first call finds a different offset and sets the
    // count to 1; repeats then give 3, 5 and so on. A record with a fixed place counts 1, 2, 3.
    ++record.attempts;
    if (record.fixedPlace) {
        *address = record.flashAddress;
    } else {
        // A record is not split at the end of the area: at 0x1F000 in an area of 0x20000, one of
        // 0x2000 bytes goes to 0.
        if (static_cast<uint64_t>(currOffset_) + record.length > length_) currOffset_ = 0;
        // A repeated attempt at the same place counts twice.
        if (record.offset == currOffset_) {
            ++record.attempts;
        } else {
            record.offset = currOffset_;
            record.attempts = 1;
        }
        *address = address_ + currOffset_;
    }
    // Without this flag flashReadBackComplete would answer 1 and leave the record unchecked.
    writingIsActive_ = true;
    *length = record.length;
    return record.buffer.data();
}

// The caller must supply at least as many bytes as nextWriteRecord gave as the length. After 2 or
// 3 the record is still at the head and the write still counts as active.
int flashArea::flashReadBackComplete(const uint8_t* bytes) {
    if (!writingIsActive_ || writeQueue_.empty()) {
        QM_TRACE(pTraceLevel, 1, "Receive write complete but writingIsActive=%i\n", writingIsActive_ ? 1 : 0);
        writingIsActive_ = false;
        return 1;
    }
    flashRecord& record = *writeQueue_.front();
    if (std::memcmp(bytes, record.buffer.data(), record.length) == 0) {
        QM_TRACE(pTraceLevel, 2, "Readback comparison successful\n");
        // A record with a fixed place does not move the write position: for a moved record it was
        // set when the new block was chosen, for a repair by the scan. Such writes are also not in
        // sentCount_.
        if (!record.fixedPlace) {
            ++sentCount_;
            currOffset_ = roundToSector(static_cast<uint64_t>(currOffset_) + record.length);
        }
        // A repair has the default sequence 0; noting it would make wasWritten(0) true without
        // such a record.
        if (!record.blockRepair) {
            anyWritten_ = true;
            lastWritten_ = record.sequence;
        }
        // The reference may be dead after this, so everything needed from the record is read
        // before it.
        writeQueue_.pop_front();
        writingIsActive_ = false;
        return 0;
    }
    QM_TRACE(pTraceLevel, 0, "Flash readback comparison failure\n");
    // The whole 64 KiB block that holds the record is given up, whatever the sector size:
    // the record moves to the start of the next good block, which its write erases first,
    // and the records before it in the failed block stay as they are.
    const uint32_t blocks = static_cast<uint32_t>(badSectors_.size());
    const uint32_t failed = record.offset / blockBytes;
    if (failed < blocks) badSectors_[failed] = true;
    uint32_t candidate = failed;
    // Tries each other block at most once, going upwards and round. Of four blocks with block 2
    // failed, the order is 3, 0, 1; coming back to 2 ends the search.
    for (uint32_t step = 0; step < blocks; ++step) {
        ++candidate;
        // Also leaves out a last block too short for the record. Offset 0 has room, since
        // queueRecord refuses what does not fit the area.
        if (candidate >= blocks || static_cast<uint64_t>(candidate) * blockBytes + record.length > length_) {
            candidate = 0;
        }
        if (candidate == failed) break;
        if (badSectors_[candidate]) continue;
        const uint32_t offset = candidate * blockBytes;
        // Later records follow behind the moved one instead of returning to the failed block.
        currOffset_ = roundToSector(static_cast<uint64_t>(offset) + record.length);
        record.offset = offset;
        record.fixedPlace = true;
        record.flashAddress = address_ + offset;
        // The next call of nextWriteRecord counts the first attempt at the new place as 1.
        record.attempts = 0;
        return 2;
    }
    return 3;
}

int flashArea::writeAttempts() const {
    return writingIsActive_ && !writeQueue_.empty() ? writeQueue_.front()->attempts : 0;
}

// With three records held, back 0 gives the newest, 1 the middle one and 5 the oldest; a negative
// value counts as 0. The length is set to 0 first, so a null result comes with length 0. The
// buffer is shared with the write queue: a change made through the pointer while the record is
// queued also changes what is written.
uint8_t* flashArea::latestRecord(int back, uint32_t* length) {
    *length = 0;
    if (heldRecords_.empty()) return nullptr;
    const size_t steps = back < 0 ? 0 : static_cast<size_t>(back);
    const size_t index = steps >= heldRecords_.size() ? 0 : heldRecords_.size() - 1 - steps;
    flashRecord& record = *heldRecords_[index];
    QM_TRACE(pTraceLevel, 2, "Getting Checksum Header from address %x\n", record.offset);
    const flashRecordHeader header = getFlashRecordHeader(record.buffer.data());
    // Checks the header only; the data's own checksum is not compared here.
    if (header.headerCrc != flashHeaderCrc(record.buffer.data())) return nullptr;
    *length = header.dataLength;
    return record.buffer.data() + headerBytes;
}

// Repairs are skipped because their default sequence 0 would match a question about record 0.
bool flashArea::isQueued(int32_t sequence) const {
    return std::any_of(writeQueue_.begin(), writeQueue_.end(), [sequence](const flashRecordRef& r) {
        return !r->blockRepair && r->sequence == sequence;
    });
}

void flashArea::printStatus(std::ostream& out, int index) const {
    // Average seconds per record written since the area was created: 4 records in 100 seconds give
    // 25. The fixed number is shown while nothing has been written and avoids a division by zero.
    const double rate = sentCount_ == 0 ? 654321.0 : elapsedSecondsF(&created_) / static_cast<float>(sentCount_);
    // The stream is set back to decimal after the offset, as std::hex would otherwise stay in
    // force for later output.
    out << "Area " << index << ": held=" << heldRecords_.size() << " q'd=" << writeQueue_.size()
        << " sent=" << sentCount_ << " Seq#=" << seqNum_ << " currOffset=" << std::hex << currOffset_
        << std::dec << " rate=" << rate << " name=" << name_ << "\n";
}
