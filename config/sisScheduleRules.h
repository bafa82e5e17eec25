// The station information schedule's rules as its 48 configuration items hold them: the
// payload type names, which second payloads may go with each first payload, the pairs of
// which a schedule carries only one type, the basic schedule's block (the default schedule
// is the schedule items' defaults), the validation's passes that apply them, each
// correction recorded with its cause as a pass makes it, and what a validation changed in
// a schedule, told against the schedule that was asked for.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "osAbstraction/traceLevel.h"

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

// The rule by which a pass of the validation corrected an item.
enum class rule {
    alternative,  // pair pass: one type of a pair was met earlier, and the schedule keeps that one
    outOfRange,   // a type the payload's place does not take: a first payload becomes 0, a second none
    notAllowed,   // a second payload the block's first payload does not allow becomes none
    count,        // the block's payload count follows its second payload
};

struct correction {
    int32_t item;
    int32_t from;
    int32_t to;
    rule why;
    // alternative: the payload item where the kept type was met first; notAllowed: the
    // type of the block's first payload it may not follow; else -1.
    int32_t cause;
};

// The validation's passes in their order over the schedule: first the pairs (block by
// block, first payload before second, the type of a pair met first is kept and every later
// payload of the other type rewritten to it), then block by block the types' range, the
// second payload against the first and the count. The schedule is corrected in place and
// each correction comes back as the pass made it, in that order. The checks are traced at
// the level as the exporter's processor traces them; without a level (a replay) nothing is.
std::vector<correction> validate(items& schedule, const traceLevel* level);

// A payload that holds another type than the schedule asked for, with the validation's
// corrections of it in the order made; none where the validation of the asked schedule
// does not end with the type held (another client changed the schedule meanwhile).
struct payloadChange {
    int32_t item;
    int32_t asked;
    int32_t held;
    std::vector<correction> steps;
};

// The payloads that hold other types than the schedule asked for, in item order, each
// with the corrections the validation made of it on the way from the asked schedule.
std::vector<payloadChange> payloadChanges(const items& asked, const items& held);

}  // namespace sisSchedule
