// Flash area images from the serial flash scanned at start: whatever the bytes, the scan
// stays inside the image and hands out only whole records. The input places pieces of
// bytes at sector starts anywhere in the area, and may have their header and data CRCs
// made good, so that the scan meets whole records (newest, oldest, several of one
// sequence, one across the block boundary, a dirty erased tail) and not only rejects.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "config/flashArea.h"
#include "config/flashRecordHeader.h"
#include "services/crc.h"

namespace {

constexpr uint32_t areaLength = 0x20000;
traceLevel quiet{-2};

// Makes the CRCs of a record at p good as far as its header says it holds.
void fixCrcs(uint8_t* image, uint32_t p, uint32_t length, bool header, bool data) {
    using namespace flashRecordLayout;
    if (length - p < headerBytes) return;
    uint8_t* record = image + p;
    flashRecordHeader h = getFlashRecordHeader(record);
    if (data && h.dataLength <= length - p - headerBytes) h.dataCrc = crc16(record + headerBytes, h.dataLength);
    putFlashRecordHeader(h, record);
    if (header) {
        h.headerCrc = flashHeaderCrc(record);
        putFlashRecordHeader(h, record);
    }
}

}  // namespace

// Input: the sector size (256 bytes << byte 0 % 9), the records to keep (1 + byte 1 % 4),
// the CRC flags (byte 2: bit 0 headers, bit 1 data), then pieces: the sector (2 bytes,
// big-endian, modulo the area's sectors), the length (2 bytes, big-endian), the bytes.
// Erased flash elsewhere.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint32_t sectorSize = 256u << (data[0] % 9);
    const bool fixHeaders = (data[2] & 1) != 0;
    const bool fixData = (data[2] & 2) != 0;
    flashArea area({"Fuzz Area", 'C', 0xC0000, areaLength, sectorSize, 1 + data[1] % 4, 0, 0, 88}, &quiet);
    uint32_t address = 0;
    uint32_t length = 0;
    uint8_t* image = area.startAreaRead(&address, &length);
    std::memset(image, 0xFF, length);
    const uint32_t sectors = length / sectorSize;
    for (size_t at = 3; at + 4 <= size;) {
        const uint32_t p = ((uint32_t{data[at]} << 8 | data[at + 1]) % sectors) * sectorSize;
        const size_t wanted = size_t{data[at + 2]} << 8 | data[at + 3];
        at += 4;
        const size_t n = std::min({wanted, size - at, size_t{length - p}});
        std::memcpy(image + p, data + at, n);
        at += n;
        if (fixHeaders || fixData) fixCrcs(image, p, length, fixHeaders, fixData);
    }
    area.scanAreaData(image, length);

    uint32_t held = 0;
    for (int back = 0; back < 4; ++back) {
        const uint8_t* record = area.latestRecord(back, &held);
        const uint32_t whole = held + flashRecordLayout::headerBytes;
        if (record && !isValidFlashRecord(record - flashRecordLayout::headerBytes, whole, 'C')) __builtin_trap();
    }
    return 0;
}
