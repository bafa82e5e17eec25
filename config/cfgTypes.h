// Value types of the configuration items, their data type codes, lookup table rows and
// the layout of the binary item record that carries one value between processes.
#pragma once

#include <cstdint>
#include <string>

// Data type codes: each item carries one; the code decides its default display format.
namespace cfgType {
constexpr int32_t intItem = 1;
constexpr int32_t floatItem = 2;
constexpr int32_t boolItem = 3;
constexpr int32_t ipItem = 4;
constexpr int32_t macItem = 5;
constexpr int32_t dayTimeItem = 6;  // year, day of year, hours, minutes, seconds; no class uses it
constexpr int32_t dateTimeItem = 7;
constexpr int32_t stringItem = 8;
}  // namespace cfgType

struct ip_addr_s {
    uint8_t addr[4];  // dotted order: addr[0] is the first number of the text
};

struct mac_addr_s {
    uint8_t addr[6];  // text order
};

struct qmtime_s {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
};

struct string_wrapper_s {
    int32_t minLen;
    int32_t maxLen;
    std::string text;
};

// One row of a lookup table; a table ends at the first row whose text is null or empty.
struct cfgLookupRow {
    int32_t value;
    const char* text;
};

// A rule of one item's own on the values it takes, beyond those of its type: empty when
// the text keeps the rule or is no concern of it, else the item's whole form as a phrase
// ("a port but 4444, which ...").
using cfgValueRule = std::string (*)(const char* text);

// One entry of an item's lookup list as the menus show it.
struct cfgLookupEntry {
    int32_t value;
    int32_t textLength;
    std::string text;
};

// The binary item record, in host byte order and without alignment between records:
// id (int32) at 0, data type code (int8) at 4, 3 padding bytes, the value at 8.
namespace cfgBinRecord {
constexpr int idOffset = 0;
constexpr int typeOffset = 4;
constexpr int valueOffset = 8;
constexpr int textLengthSize = 2;  // a text value: uint16 length, then the bytes, no zero
}  // namespace cfgBinRecord
