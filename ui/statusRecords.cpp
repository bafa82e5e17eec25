// Field-by-field reading of the shared status records.
#include "ui/statusRecords.h"

#include <cstring>

#include "osAbstraction/byteOrder.h"

namespace statusRecord {
namespace {

// Copies the bytes with memcpy instead of casting the pointer, so a field may lie at an unaligned
// offset. The range is not checked here: offset plus the size of T must stay inside the record.
template <typename T>
T hostField(const uint8_t* record, size_t offset) {
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

int32_t bigEndianInt32(const uint8_t* record, size_t offset) {
    return static_cast<int32_t>(osaNtohl(hostField<uint32_t>(record, offset)));
}

// strnlen never looks past size, so a field filled to its last byte without a terminator gives
// exactly size characters.
std::string boundedText(const uint8_t* field, size_t size) {
    const char* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, size));
}

}  // namespace

inputLevels readInputLevels(const uint8_t* record, size_t offset) {
    return {hostField<float>(record, offset), hostField<float>(record, offset + 4),
            hostField<float>(record, offset + 8), hostField<float>(record, offset + 12)};
}

// The text takes bytes 0 to 100 and the flag byte 101; the floats start at 104, on a multiple of
// four.
audioStatus readAudioStatus(const uint8_t* record) {
    return {boundedText(record, audioStatusTextSize), record[101] != 0, hostField<float>(record, 104),
            hostField<float>(record, 108), hostField<float>(record, 112)};
}

ifBoardStatus readIfBoardStatus(const uint8_t* record) {
    return {hostField<uint32_t>(record, 0), hostField<uint32_t>(record, 4)};
}

gpsStatus readGpsStatus(const uint8_t* record) {
    return {static_cast<uint32_t>(bigEndianInt32(record, 4)), bigEndianInt32(record, 8), bigEndianInt32(record, 12),
            record[20], record[21], hostField<int32_t>(record, 32)};
}

std::string versionLine(const uint8_t* record, int line) {
    return boundedText(record + static_cast<size_t>(line) * versionLineSize, versionLineSize);
}

std::string faultText(const uint8_t* record) { return boundedText(record, faultTextSize); }

}  // namespace statusRecord
