// The shared status area as a reader finds it when its writer is broken or hostile: an
// object of any size, then any words and bytes in it, changed between reads. The reader
// refuses an object shorter than the area; otherwise a read copies one whole slot that the
// area's write index names, never more than the record holds, or nothing; a channel
// beyond the eight never reads as written.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "osAbstraction/uniqueFd.h"
#include "services/qmSharedMem.h"

namespace {

constexpr uint8_t untouched = 0xA5;
constexpr uint32_t largestRecord = 4200;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

uint32_t areaLength() {
    const long page = sysconf(_SC_PAGESIZE);
    return (shmUsedBytes + static_cast<uint32_t>(page) - 1) / static_cast<uint32_t>(page) * static_cast<uint32_t>(page);
}

// The hostile writer's own mapping of the object, of the size it chose.
class hostileWriter {
public:
    explicit hostileWriter(uint32_t length) : length_(length) {
        shm_unlink(sharedStatusMem::objectName);
        const uniqueFd fd(shm_open(sharedStatusMem::objectName, O_RDWR | O_CREAT, 0644));
        check(fd.valid() && ftruncate(fd.get(), length) == 0);
        if (length == 0) return;
        void* area = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
        check(area != MAP_FAILED);
        area_ = static_cast<uint8_t*>(area);
    }
    ~hostileWriter() {
        if (area_) munmap(area_, length_);
        shm_unlink(sharedStatusMem::objectName);
    }
    hostileWriter(const hostileWriter&) = delete;
    hostileWriter& operator=(const hostileWriter&) = delete;

    uint8_t* area() const { return area_; }

private:
    uint32_t length_;
    uint8_t* area_ = nullptr;
};

uint32_t wordAt(const uint8_t* at) {
    uint32_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;
    if (size < 2) return 0;
    const uint32_t full = areaLength();
    // Mostly the full area; sometimes one that is too short.
    const uint32_t length = (data[0] & 1) ? full : (static_cast<uint32_t>(data[0]) << 8 | data[1]) % full;
    hostileWriter writer(length);
    sharedStatusMem reader;
    if (reader.initSharedMem(nullptr, false) != 0) {
        check(length < full);
        std::vector<uint8_t> record(8);
        check(reader.shmReadNew(0, record.data(), 8) == 0);
        return 0;
    }
    check(length >= full);
    uint8_t* area = writer.area();

    std::vector<uint8_t> record(largestRecord + 16);
    // Steps of 7 bytes: channel, what to change, a 32-bit value, the record size.
    for (size_t at = 2; at + 7 <= size; at += 7) {
        const int channel = data[at] % (shmChannelCount + 1);  // 8: no such channel
        const int c = channel % shmChannelCount;
        const uint32_t words = shmChannelOffset(c);
        const uint32_t value = wordAt(data + at + 2);
        switch (data[at + 1] % 4) {
        case 0: std::memcpy(area + words, &value, 4); break;      // write count
        case 1: std::memcpy(area + words + 4, &value, 4); break;  // write index
        case 2: {                                                 // slot bytes
            const shmChannelShape shape = shmChannelShapes[c];
            const uint32_t slotBytes = shape.slotCount * shape.slotSize;
            std::memcpy(area + words + 8 + value % (slotBytes - 3), &value, 4);
            break;
        }
        default: std::memcpy(area + value % (full - 3), &value, 4); break;  // anywhere
        }
        const uint32_t recordSize = (static_cast<uint32_t>(data[at + 6]) * 17) % (largestRecord + 1);
        std::fill(record.begin(), record.end(), untouched);
        const int got = reader.shmReadNew(channel, record.data(), recordSize);
        check(channel < shmChannelCount || !reader.shmWritten(channel));
        for (size_t i = recordSize; i < record.size(); ++i) check(record[i] == untouched);
        if (got == 0) continue;
        check(got == 1 && channel < shmChannelCount);
        const shmChannelShape shape = shmChannelShapes[channel];
        const uint32_t index = wordAt(area + words + 4);
        check(index < shape.slotCount);
        const uint32_t copied = recordSize < shape.slotSize ? recordSize : shape.slotSize;
        check(std::memcmp(record.data(), area + words + 8 + index * shape.slotSize, copied) == 0);
    }
    reader.shmPrint(shmChannelCount);
    return 0;
}
