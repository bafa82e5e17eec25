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

std::vector<uint32_t> newestLastEraseOrder(const std::map<int32_t, uint32_t>& records, uint32_t length) {
    constexpr uint32_t blockBytes = flashArea::blockBytes;
    const uint32_t last = records.empty() ? length : records.rbegin()->second / blockBytes * blockBytes;
    std::vector<uint32_t> order;
    for (uint32_t block = 0; block < length; block += blockBytes) {
        if (block != last) order.push_back(block);
    }
    if (last < length) order.push_back(last);
    return order;
}
