// Helpers of the station information tests: command bodies from records, records and
// words from reply bodies, and schedule entries in an INIT image.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "coreIo.h"

template <typename Record>
std::vector<uint8_t> bytesOf(const Record& record) {
    std::vector<uint8_t> bytes(sizeof record);
    memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

// The record at offset of a body; all zero when the body is too short.
template <typename Record>
Record recordAt(const std::vector<uint8_t>& bytes, size_t offset) {
    Record record;
    memset(static_cast<void*>(&record), 0, sizeof record);
    if (bytes.size() >= offset + sizeof record) memcpy(static_cast<void*>(&record), bytes.data() + offset, sizeof record);
    return record;
}

inline uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value = 0;
    if (bytes.size() >= offset + 4) memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// Schedule entry `block` of the image's station information.
inline void setSisEntry(coreInitImage& image, uint32_t block, int32_t n, int32_t first, int32_t second = -1) {
    const uint32_t at = coreInitImage::SIS_SCHEDULE + 12 * block;
    image.u32(at, static_cast<uint32_t>(n)).u32(at + 4, static_cast<uint32_t>(first)).u32(at + 8, static_cast<uint32_t>(second));
}
