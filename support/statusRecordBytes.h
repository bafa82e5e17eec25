// Status records as qmMn's writers lay them out, built field by field for tests: latitude
// and longitude (and the rest of the receiver's navigation fields) big-endian, everything
// else in host order.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace recordBytes {

using bytes = std::vector<uint8_t>;

template <typename T>
inline void put(bytes& record, size_t offset, T value) {
    std::memcpy(record.data() + offset, &value, sizeof value);
}
inline void putBigEndian(bytes& record, size_t offset, uint32_t value) { put(record, offset, htonl(value)); }
inline void putText(bytes& record, size_t offset, const std::string& text) {
    std::memcpy(record.data() + offset, text.data(), text.size());
}

// Levels of one input: left and right upper halves, then left and right lower halves.
struct input {
    float leftUpper, rightUpper, leftLower, rightLower;
};
inline bytes audioLevels(input analog, input digital) {
    bytes record(40, 0);
    put(record, 0, uint32_t{1234});  // time stamp seconds
    put(record, 4, uint32_t{5678});  // and microseconds
    size_t offset = 8;
    for (const float level : {analog.leftUpper, analog.rightUpper, analog.leftLower, analog.rightLower,
                              digital.leftUpper, digital.rightUpper, digital.leftLower, digital.rightLower}) {
        put(record, offset, level);
        offset += 4;
    }
    return record;
}

// The text is copied without a terminator when it fills its 101 bytes.
inline bytes audioStatus(const std::string& text, bool ramping, float target, float current, float remaining) {
    bytes record(116, 0);
    putText(record, 0, text.substr(0, 101));
    record[101] = ramping ? 1 : 0;
    put(record, 104, target);
    put(record, 108, current);
    put(record, 112, remaining);
    return record;
}

inline bytes ifBoard(uint32_t inputs, uint32_t outputs) {
    bytes record(8, 0);
    put(record, 0, inputs);
    put(record, 4, outputs);
    return record;
}

inline bytes gps(uint32_t satellites, int32_t latitude, int32_t longitude, uint8_t hdop, uint8_t timeValid,
                 int32_t state) {
    bytes record(36, 0);
    putBigEndian(record, 0, 0x00070004u);  // navigation valid and type
    putBigEndian(record, 4, satellites);
    putBigEndian(record, 8, static_cast<uint32_t>(latitude));
    putBigEndian(record, 12, static_cast<uint32_t>(longitude));
    putBigEndian(record, 16, 12345u);  // altitude
    record[20] = hdop;
    record[21] = timeValid;
    put(record, 22, uint16_t{124});  // year - 1900
    record[24] = 6;
    record[25] = 1;
    put(record, 32, state);
    return record;
}

// Nine lines of 32 bytes; a line of 32 characters has no terminator.
inline bytes version(const std::vector<std::string>& lines) {
    bytes record(288, 0);
    for (size_t i = 0; i < lines.size() && i < 9; ++i) putText(record, i * 32, lines[i].substr(0, 32));
    return record;
}

// A slot of 4097 bytes; a text of 4097 characters fills it without a terminator.
inline bytes faultText(const std::string& text) {
    bytes record(4097, 0);
    putText(record, 0, text.substr(0, 4097));
    return record;
}

}  // namespace recordBytes
