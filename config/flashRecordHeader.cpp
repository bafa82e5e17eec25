// The flash record header, field by field in little-endian order.
#include "config/flashRecordHeader.h"

#include "services/crc.h"

using namespace flashRecordLayout;

namespace {

void put16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

void put32(uint8_t* out, uint32_t value) {
    for (int k = 0; k < 4; ++k) out[k] = static_cast<uint8_t>(value >> (8 * k));
}

uint16_t get16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | (in[1] << 8)); }

uint32_t get32(const uint8_t* in) {
    uint32_t value = 0;
    for (int k = 3; k >= 0; --k) value = (value << 8) | in[k];
    return value;
}

}  // namespace

void putFlashRecordHeader(const flashRecordHeader& header, uint8_t* out) {
    put16(out + headerCrcOffset, header.headerCrc);
    put16(out + reserved1Offset, header.reserved1);
    put32(out + sequenceOffset, static_cast<uint32_t>(header.sequence));
    put32(out + secondsOffset, header.seconds);
    put32(out + microsecondsOffset, header.microseconds);
    put32(out + signatureOffset, header.signature);
    put16(out + dataLengthOffset, header.dataLength);
    out[recordTypeOffset] = header.recordType;
    out[areaIdOffset] = header.areaId;
    put16(out + dataCrcOffset, header.dataCrc);
    put16(out + reserved2Offset, header.reserved2);
}

flashRecordHeader getFlashRecordHeader(const uint8_t* in) {
    flashRecordHeader header;
    header.headerCrc = get16(in + headerCrcOffset);
    header.reserved1 = get16(in + reserved1Offset);
    header.sequence = static_cast<int32_t>(get32(in + sequenceOffset));
    header.seconds = get32(in + secondsOffset);
    header.microseconds = get32(in + microsecondsOffset);
    header.signature = get32(in + signatureOffset);
    header.dataLength = get16(in + dataLengthOffset);
    header.recordType = in[recordTypeOffset];
    header.areaId = in[areaIdOffset];
    header.dataCrc = get16(in + dataCrcOffset);
    header.reserved2 = get16(in + reserved2Offset);
    return header;
}

uint16_t flashHeaderCrc(const uint8_t* header) {
    return crc16(header + headerCrcStart, headerBytes - headerCrcStart);
}

bool isValidFlashRecord(const uint8_t* image, uint32_t available, char areaId) {
    if (available < headerBytes) return false;
    const flashRecordHeader header = getFlashRecordHeader(image);
    return header.headerCrc == flashHeaderCrc(image) && header.recordType == recordType &&
           header.areaId == static_cast<uint8_t>(areaId) && header.dataLength > 0 &&
           header.dataLength <= available - headerBytes &&
           header.dataCrc == crc16(image + headerBytes, header.dataLength);
}
