// The station information schedule's rules as its 48 configuration items hold them: the
// payload type names, which second payloads may go with each first payload, the pairs of
// which a schedule carries only one type, the basic schedule's block (the default schedule
// is the schedule items' defaults), and what a validation changed in a schedule, told
// against the schedule that was asked for.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class generic_cfg;

namespace sisSchedule {

constexpr int32_t blocks = 16;
constexpr int32_t firstItem = 150;  // per block: count, first payload, second payload
constexpr int32_t lastItem = firstItem + 3 * blocks - 1;
constexpr int32_t payloadTypes = 10;
constexpr int32_t none = -1;  // no second payload

inline constexpr const char* payloadNames[payloadTypes] = {
    "STATION ID",
    "STATION NAME SHORT",
    "STN NAME LONG (LEGACY SLOGAN)",
    "STATION TIME",
    "STATION LOCATION",
    "UNIVERSAL STATION NAME SHORT",
    "SLOGAN (RECOMMENDED FORMAT)",
    "STATION MESSAGE",
    "SERVICE MESSAGE",
    "STATION PARAMETER",
};

struct compatibleRow {
    int32_t count;
    int32_t second[payloadTypes];
};

// Indexed by the first payload type.
inline constexpr compatibleRow compatible[payloadTypes] = {
    {2, {1, 9}},
    {6, {0, 1, 3, 4, 8, 9}},
    {0, {}},
    {3, {1, 8, 9}},
    {4, {1, 4, 8, 9}},
    {0, {}},
    {0, {}},
    {0, {}},
    {4, {1, 4, 8, 9}},
    {6, {0, 1, 3, 4, 8, 9}},
};

// The short station name, classic or universal, and the long name or the slogan: the type
// of a pair met first in the schedule (block by block, first payload before second) is the
// one the schedule keeps.
struct exclusivePair {
    int32_t a;
    int32_t b;
};
inline constexpr exclusivePair exclusivePairs[] = {{1, 5}, {2, 6}};

struct block {
    int32_t count;
    int32_t first;
    int32_t second;
};

inline constexpr block basicBlock = {1, 0, -1};

constexpr int32_t countItem(int32_t b) { return firstItem + 3 * b; }
constexpr int32_t firstPayloadItem(int32_t b) { return countItem(b) + 1; }
constexpr int32_t secondPayloadItem(int32_t b) { return countItem(b) + 2; }
// A first or second payload's item, not a count.
constexpr bool isPayloadItem(int32_t id) { return id > firstItem && id <= lastItem && (id - firstItem) % 3 != 0; }
constexpr int32_t blockOf(int32_t id) { return (id - firstItem) / 3; }
constexpr int32_t payloadOf(int32_t id) { return (id - firstItem) % 3; }  // 1 or 2 for a payload item

// The schedule's items by id from firstItem on.
using items = std::array<int32_t, 3 * blocks>;
items readItems(const generic_cfg& cfg);
// Their ids as a request's id list: the items a validation may rewrite.
std::string itemIdList();
// The schedule a change of the item to the value text asks for: the one held, with that
// payload the text's whole number; none when the item is no payload or the text no whole
// number, as then no validation's correction is told against it.
std::optional<items> askedSchedule(const generic_cfg& cfg, int32_t id, const char* value);

// Why a payload holds another type than the one asked for.
enum class reason {
    alternative,    // one type of a pair was met earlier: the schedule keeps that one
    notAfterFirst,  // a second payload the block's first payload does not allow
    other,          // any other difference: a type out of range, or another client's change meanwhile
};

struct correction {
    int32_t item;
    int32_t asked;
    int32_t held;
    reason why;
    // alternative: the block whose payload decided; notAfterFirst: the block's first payload.
    int32_t cause;
};

// The payloads that hold other types than the schedule asked for, in item order: a
// validation's corrections once the held schedule has gone through it.
std::vector<correction> corrections(const items& asked, const items& held);

}  // namespace sisSchedule
