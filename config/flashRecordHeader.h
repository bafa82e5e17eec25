// The 28-byte header in front of every record in a flash area, little-endian, and the
// test that tells a whole record from a torn, stray or foreign one.
#pragma once

#include <cstdint>

struct flashRecordHeader {
    uint16_t headerCrc = 0;  // crc16 over bytes 2 to 27
    uint16_t reserved1 = 0;
    int32_t sequence = 0;
    uint32_t seconds = 0;
    uint32_t microseconds = 0;
    uint32_t signature = 0;
    uint16_t dataLength = 0;
    uint8_t recordType = 0;
    uint8_t areaId = 0;
    uint16_t dataCrc = 0;  // crc16 over the data
    uint16_t reserved2 = 0;
};

namespace flashRecordLayout {
constexpr uint32_t headerBytes = 28;
constexpr uint32_t headerCrcOffset = 0;
constexpr uint32_t reserved1Offset = 2;
constexpr uint32_t sequenceOffset = 4;
constexpr uint32_t secondsOffset = 8;
constexpr uint32_t microsecondsOffset = 12;
constexpr uint32_t signatureOffset = 16;
constexpr uint32_t dataLengthOffset = 20;
constexpr uint32_t recordTypeOffset = 22;
constexpr uint32_t areaIdOffset = 23;
constexpr uint32_t dataCrcOffset = 24;
constexpr uint32_t reserved2Offset = 26;
constexpr uint32_t headerCrcStart = 2;  // the header CRC covers the rest of the header
constexpr uint8_t recordType = 1;
// A record's length (header and data) is kept in 16 bits.
constexpr uint32_t maxDataBytes = 0xFFFF - headerBytes;
}  // namespace flashRecordLayout

static_assert(flashRecordLayout::reserved2Offset + 2 == flashRecordLayout::headerBytes,
              "the header ends with its second reserved field");
static_assert(flashRecordLayout::maxDataBytes == 65507, "header and data fit 16 bits");

// Writes the header field by field into out[0..27]; the two CRCs are taken as given.
void putFlashRecordHeader(const flashRecordHeader& header, uint8_t* out);
// Reads the 28 bytes at in.
flashRecordHeader getFlashRecordHeader(const uint8_t* in);
// crc16 of header bytes 2 to 27.
uint16_t flashHeaderCrc(const uint8_t* header);

// The record at image[0] is whole and belongs to the area: its header CRC matches, it is
// of record type 1 with the area's id, its data (at least one byte) lies within the
// available bytes, and the data CRC matches.
bool isValidFlashRecord(const uint8_t* image, uint32_t available, char areaId);
