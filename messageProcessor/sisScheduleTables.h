// The station information schedule: the payload type names, which second payloads may go
// with each first payload, and the basic schedule's block (the default schedule is the
// schedule items' defaults).
#pragma once

#include <cstdint>

namespace sisSchedule {

constexpr int32_t blocks = 16;
constexpr int32_t firstItem = 150;  // per block: count, first payload, second payload
constexpr int32_t payloadTypes = 10;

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

struct block {
    int32_t count;
    int32_t first;
    int32_t second;
};

inline constexpr block basicBlock = {1, 0, -1};

}  // namespace sisSchedule
