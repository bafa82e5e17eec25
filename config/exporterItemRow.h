// The shape of the exporter's item table: one row per item, and the runs that define
// numbered entries of several items each. The rows themselves are in the four
// exporterItems*.h files, by id range.
#pragma once

#include <cstdint>

#include "config/cfgTypes.h"

namespace exporterItems {

// The file of an item, as the tables name it: P the primary file "qmPrimeConfig.cfg"
// (text file and flash records), N the not-saved file (memory only).
enum class itemFile : uint8_t { P, N };
inline constexpr itemFile P = itemFile::P;
inline constexpr itemFile N = itemFile::N;

// One item. Texts may be null (none); only the default of the row's type is used.
struct itemRow {
    int32_t id;
    const char* key;
    int32_t type;  // cfgType code
    itemFile file;
    int32_t group;
    int32_t integer;  // default of int and bool items
    float real;       // default of float items
    ip_addr_s ip;
    mac_addr_s mac;
    const char* text;  // default of string items
    float min;
    float max;
    const char* units;
    const cfgLookupRow* lookup;
    const char* longName;
    const char* help;
    const char* validChars;
    cfgValueRule rule;  // the item's own rule on its values, or null
};

// One row per type, with the columns of the tables in their order.
constexpr itemRow intRow(int32_t id, const char* key, itemFile file, int32_t group, int32_t value,
                         float min, float max, const char* units, const cfgLookupRow* lookup,
                         const char* longName, const char* help) {
    return {id, key, cfgType::intItem, file, group, value, 0.0f, {}, {}, nullptr, min, max,
            units, lookup, longName, help, nullptr, nullptr};
}
constexpr itemRow boolRow(int32_t id, const char* key, itemFile file, int32_t group, int32_t value,
                          float min, float max, const cfgLookupRow* lookup, const char* longName,
                          const char* help) {
    return {id, key, cfgType::boolItem, file, group, value, 0.0f, {}, {}, nullptr, min, max,
            nullptr, lookup, longName, help, nullptr, nullptr};
}
constexpr itemRow floatRow(int32_t id, const char* key, itemFile file, int32_t group, float value,
                           float min, float max, const char* units, const char* longName,
                           const char* help) {
    return {id, key, cfgType::floatItem, file, group, 0, value, {}, {}, nullptr, min, max,
            units, nullptr, longName, help, nullptr, nullptr};
}
constexpr itemRow ipRow(int32_t id, const char* key, itemFile file, int32_t group, ip_addr_s value,
                        const char* longName, const char* help) {
    return {id, key, cfgType::ipItem, file, group, 0, 0.0f, value, {}, nullptr, 0.0f, 0.0f,
            nullptr, nullptr, longName, help, nullptr, nullptr};
}
constexpr itemRow macRow(int32_t id, const char* key, itemFile file, int32_t group, mac_addr_s value,
                         const char* longName, const char* help) {
    return {id, key, cfgType::macItem, file, group, 0, 0.0f, {}, value, nullptr, 0.0f, 0.0f,
            nullptr, nullptr, longName, help, nullptr, nullptr};
}
// Every field of the date and time starts at 0.
constexpr itemRow timeRow(int32_t id, const char* key, itemFile file, int32_t group,
                          const char* longName, const char* help) {
    return {id, key, cfgType::dateTimeItem, file, group, 0, 0.0f, {}, {}, nullptr, 19.0f, 19.0f,
            nullptr, nullptr, longName, help, nullptr, nullptr};
}
constexpr itemRow stringRow(int32_t id, const char* key, itemFile file, int32_t group,
                            const char* value, float minLength, float maxLength,
                            const char* longName, const char* help, const char* validChars) {
    return {id, key, cfgType::stringItem, file, group, 0, 0.0f, {}, {}, value, minLength, maxLength,
            nullptr, nullptr, longName, help, validChars, nullptr};
}

// The row with a rule of its item's own on the values it takes.
constexpr itemRow withRule(itemRow row, cfgValueRule rule) {
    row.rule = rule;
    return row;
}

// One item of every entry of a run: key and long name carry the entry number "NN".
struct runMember {
    const char* keyStem;       // key = stem + NN
    int32_t type;              // cfgType::intItem or cfgType::boolItem
    float min;
    float max;
    const cfgLookupRow* lookup;
    const char* longNameStem;  // long name = stem + NN + tail
    const char* longNameTail;
    const char* help;
};

// A run of numbered entries, all in the primary file and one group, without units. Entry
// n (0 ...) takes the ids firstId + n * memberCount onwards, one per member.
struct itemRun {
    int32_t firstId;
    int32_t entries;
    int32_t group;
    const runMember* members;
    int32_t memberCount;
    const int32_t* defaults;  // entries x memberCount values, or null: every item commonDefault
    int32_t commonDefault;
    constexpr int32_t lastId() const { return firstId + entries * memberCount - 1; }
};

}  // namespace exporterItems
