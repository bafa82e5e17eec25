// The station information schedule: the payload type names, which second payloads may go
// with each first payload, and the default schedule of 16 blocks.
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

inline constexpr block defaultSchedule[blocks] = {
    {2, 1, 0}, {2, 8, 8}, {2, 1, 0}, {1, 6, -1}, {2, 1, 0}, {2, 8, 8}, {2, 1, 0},  {2, 4, 4},
    {1, 7, -1}, {2, 1, 0}, {2, 8, 8}, {1, 6, -1}, {2, 9, 0}, {1, 7, -1}, {2, 1, 0}, {2, 8, 8},
};

}  // namespace sisSchedule
