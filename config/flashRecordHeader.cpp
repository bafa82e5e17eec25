// The flash record header, field by field in little-endian order.
#include "config/flashRecordHeader.h"

#include "osAbstraction/byteOrder.h"
#include "services/crc.h"

using namespace flashRecordLayout;

// The header CRC covers the bytes as stored, so the other fields, dataCrc included, must be final
// in out before flashHeaderCrc is taken over them. Storing by offset keeps the layout independent
// of the host's byte order.
void putFlashRecordHeader(const flashRecordHeader& header, uint8_t* out) {
    storeLe16(out + headerCrcOffset, header.headerCrc);
    storeLe16(out + reserved1Offset, header.reserved1);
    storeLe32(out + sequenceOffset, static_cast<uint32_t>(header.sequence));
    storeLe32(out + secondsOffset, header.seconds);
    storeLe32(out + microsecondsOffset, header.microseconds);
    storeLe32(out + signatureOffset, header.signature);
    storeLe16(out + dataLengthOffset, header.dataLength);
    out[recordTypeOffset] = header.recordType;
    out[areaIdOffset] = header.areaId;
    storeLe16(out + dataCrcOffset, header.dataCrc);
    storeLe16(out + reserved2Offset, header.reserved2);
}

flashRecordHeader getFlashRecordHeader(const uint8_t* in) {
    flashRecordHeader header;
    header.headerCrc = loadLe16(in + headerCrcOffset);
    header.reserved1 = loadLe16(in + reserved1Offset);
    // The cast undoes the one made when storing: -1 is kept as FF FF FF FF and comes back as -1.
    header.sequence = static_cast<int32_t>(loadLe32(in + sequenceOffset));
    header.seconds = loadLe32(in + secondsOffset);
    header.microseconds = loadLe32(in + microsecondsOffset);
    header.signature = loadLe32(in + signatureOffset);
    header.dataLength = loadLe16(in + dataLengthOffset);
    header.recordType = in[recordTypeOffset];
    header.areaId = in[areaIdOffset];
    header.dataCrc = loadLe16(in + dataCrcOffset);
    header.reserved2 = loadLe16(in + reserved2Offset);
    return header;
}

uint16_t flashHeaderCrc(const uint8_t* header) {
    // Starts behind the CRC's own two bytes and so covers 28 - 2 = 26 bytes.
    return crc16(header + headerCrcStart, headerBytes - headerCrcStart);
}

bool isValidFlashRecord(const uint8_t* image, uint32_t available, char areaId) {
    // Must come first: it keeps the header read inside the image and the subtraction below from
    // wrapping around.
    if (available < headerBytes) return false;
    const flashRecordHeader header = getFlashRecordHeader(image);
    // The order matters: the data CRC is reached only after the length has been found to fit. With
    // 128 bytes available, a dataLength of 100 passes and 101 ends the test before a byte beyond
    // the image is read.
    return header.headerCrc == flashHeaderCrc(image) && header.recordType == recordType &&
           header.areaId == static_cast<uint8_t>(areaId) && header.dataLength > 0 &&
           header.dataLength <= available - headerBytes &&
           header.dataCrc == crc16(image + headerBytes, header.dataLength);
}
