// Flash area images from the serial flash scanned at start: whatever the bytes, the scan
// stays inside the image and hands out only whole records.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "config/flashArea.h"
#include "config/flashRecordHeader.h"

namespace {

constexpr uint32_t areaLength = 0x20000;
traceLevel quiet{-2};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte picks the sector size (256 bytes to 64 KiB); the rest is the image's
    // start, with erased flash behind it.
    const uint32_t sectorSize = 256u << (data[0] % 9);
    flashArea area({"Fuzz Area", 'C', 0xC0000, areaLength, sectorSize, 1 + data[1] % 4, 0, 0, 88}, &quiet);
    uint32_t address = 0;
    uint32_t length = 0;
    uint8_t* image = area.startAreaRead(&address, &length);
    std::memset(image, 0xFF, length);
    std::memcpy(image, data + 2, size - 2 < length ? size - 2 : length);
    area.scanAreaData(image, length);

    uint32_t held = 0;
    for (int back = 0; back < 4; ++back) {
        const uint8_t* record = area.latestRecord(back, &held);
        const uint32_t whole = held + flashRecordLayout::headerBytes;
        if (record && !isValidFlashRecord(record - flashRecordLayout::headerBytes, whole, 'C')) __builtin_trap();
    }
    return 0;
}
