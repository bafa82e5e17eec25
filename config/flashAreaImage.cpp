// Whole records in an area's image and the erase order that takes the newest one last.
#include "config/flashAreaImage.h"

#include "config/flashArea.h"
#include "config/flashRecordHeader.h"

using namespace flashRecordLayout;

std::map<int32_t, uint32_t> wholeFlashRecords(const uint8_t* image, uint32_t length, uint32_t sectorSize,
                                              char areaId, traceLevel* trace) {
    std::map<int32_t, uint32_t> records;
    if (length < headerBytes || sectorSize == 0) return records;
    for (uint32_t p = 0; p <= length - headerBytes; p += sectorSize) {
        QM_TRACE(trace, 5, "Found record at address %u\n", p);
        const uint8_t id = image[p + areaIdOffset];
        if (id != static_cast<uint8_t>(areaId)) {
            QM_TRACE(trace, 3, "Found record with invalid type id.  Should be '%c'.  Acutal is '%c'\n", areaId, id);
            continue;
        }
        if (!isValidFlashRecord(image + p, length - p, areaId)) {
            QM_TRACE(trace, 3, "Found record with a bad checksum or length at offset %X\n", p);
            continue;
        }
        records.emplace(getFlashRecordHeader(image + p).sequence, p);
    }
    return records;
}

std::vector<uint32_t> newestLastEraseOrder(const uint8_t* image, uint32_t length,
                                           const std::map<int32_t, uint32_t>& records) {
    constexpr uint32_t blockBytes = flashArea::blockBytes;
    // The blocks of the newest record, [first, last]: none when there is no record. A whole
    // record lies inside the image.
    uint32_t first = length;
    uint32_t last = 0;
    if (!records.empty()) {
        const uint32_t start = records.rbegin()->second;
        const uint32_t end = start + headerBytes + getFlashRecordHeader(image + start).dataLength;
        first = start / blockBytes * blockBytes;
        last = (end - 1) / blockBytes * blockBytes;
    }
    std::vector<uint32_t> order;
    for (uint32_t block = 0; block < length; block += blockBytes) {
        if (block < first || block > last) order.push_back(block);
    }
    // Its first block before the others: with it go its header and any older record ahead
    // of it there. The writer erased each block it ran on into as it crossed, so those hold
    // nothing but its tail.
    for (uint32_t block = first; block <= last && block < length; block += blockBytes) order.push_back(block);
    return order;
}
