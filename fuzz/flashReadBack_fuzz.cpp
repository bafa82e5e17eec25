// The readback check after a record write: records of any size queued, written and read
// back as the flash gave them (equal, or with bytes changed), in any order. Whatever
// comes back, every write stays inside the area, only a readback equal to the record
// counts as written, and a scan of what the flash then holds hands out whole records only.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "config/flashArea.h"
#include "config/flashRecordHeader.h"

namespace {

constexpr uint32_t areaAddress = 0xC0000;
// The product takes any length from one 64 KiB erase block up. A block and a quarter keeps a
// second block to move a failed record to, fills up and wraps within the steps an input has,
// and keeps the scan's image small enough for the sanitizer to recycle rather than map anew.
constexpr uint32_t areaLength = flashArea::blockBytes + 0x4000;
constexpr uint32_t largestRecord = 3000;
constexpr int mostSteps = 128;
traceLevel quiet{-2};

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// The fuzz input, taken a byte at a time; zeros once it is used up.
class reader {
public:
    reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t word16() { return static_cast<uint32_t>(byte()) | static_cast<uint32_t>(byte()) << 8; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

flashAreaSettings settings(uint32_t sectorSize) {
    return {"Fuzz Area", 'C', areaAddress, areaLength, sectorSize, 4, 0, 0, 88};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reader in(data, size);
    const uint32_t sectorSize = 256u << (in.byte() % 9);
    flashArea area(settings(sectorSize), &quiet);
    static std::vector<uint8_t> flash(areaLength);  // what the chip holds
    std::fill(flash.begin(), flash.end(), 0xFF);
    std::vector<uint8_t> written;                   // the record of the write under way
    uint32_t writtenAt = 0;

    for (int step = 0; step < mostSteps && in.more(); ++step) {
        switch (in.byte() % 3) {
        case 0: {
            std::vector<uint8_t> body(1 + in.word16() % largestRecord);
            for (uint8_t& b : body) b = static_cast<uint8_t>(step);
            const timeStamp stamp{1, 0};
            int32_t sequence = 0;
            check(area.queueRecord(body.data(), static_cast<uint32_t>(body.size()), &stamp,
                                   area.writingIsActive(), &sequence) == 3);
            break;
        }
        case 1: {
            uint32_t address = 0;
            uint32_t length = 0;
            const uint8_t* record = area.nextWriteRecord(&address, &length);
            if (!record) break;
            check(address >= areaAddress && length <= areaLength && address - areaAddress <= areaLength - length);
            writtenAt = address - areaAddress;
            written.assign(record, record + length);
            std::copy(written.begin(), written.end(), flash.begin() + writtenAt);
            break;
        }
        default: {
            if (!area.writingIsActive()) {
                const uint8_t nothing[1] = {};
                check(area.flashReadBackComplete(nothing) == 1);
                break;
            }
            // The flash gives the record back, some bytes changed as the input says.
            std::vector<uint8_t> back(written);
            for (int flips = in.byte() % 4; flips > 0; --flips) {
                const size_t at = in.word16() % back.size();
                back[at] = static_cast<uint8_t>(back[at] ^ (in.byte() | 1));
            }
            std::copy(back.begin(), back.end(), flash.begin() + writtenAt);
            const int32_t sequence = area.writeQueue().front()->sequence;
            const int result = area.flashReadBackComplete(back.data());
            check(back == written ? result == 0 && area.wasWritten(sequence) : result == 2 || result == 3);
            break;
        }
        }
        check(area.currOffset() < areaLength);
    }

    // What a restart finds in the flash.
    flashArea next(settings(sectorSize), &quiet);
    uint32_t address = 0;
    uint32_t length = 0;
    uint8_t* image = next.startAreaRead(&address, &length);
    std::copy(flash.begin(), flash.end(), image);
    check(next.scanAreaData(image, length) == 3);
    for (int back = 0; back < 4; ++back) {
        uint32_t held = 0;
        const uint8_t* record = next.latestRecord(back, &held);
        if (record)
            check(isValidFlashRecord(record - flashRecordLayout::headerBytes,
                                     held + flashRecordLayout::headerBytes, 'C'));
    }
    return 0;
}
