// The station information service's fixed tables: the payloads with their message ids and
// widths, the short-name alphabet, and the alert schedules by the number of alert blocks.
#pragma once

#include <cstdint>

#include "radioCore/sisRecords.h"

enum sisPayload_t : int32_t {
    SIS_PL_STATION_ID = 0,
    SIS_PL_SHORT_NAME = 1,
    SIS_PL_LONG_NAME = 2,
    SIS_PL_TIME = 3,
    SIS_PL_LOCATION = 4,
    SIS_PL_UNV_NAME = 5,
    SIS_PL_SLOGAN = 6,
    SIS_PL_STATION_MSG = 7,
    SIS_PL_SERVICE = 8,
    SIS_PL_PARAMETER = 9,
    SIS_PL_ALERT = 10,  // only in the alert schedules
};
constexpr uint32_t SIS_NUM_PAYLOADS = 11;
constexpr int32_t SIS_NUM_SCHEDULE_PAYLOADS = 10;  // 0 to 9 in a configured schedule

constexpr uint32_t SIS_MSG_ID_BITS = 4;
constexpr uint32_t SIS_MAX_MSG_BITS = 62;  // one message, or two together

struct sisPayloadInfo_t {
    const char* name;       // the payload's name in the system
    uint32_t msgId;         // 4-bit message id
    uint32_t payloadBits;   // width behind the message id
    const char* traceName;  // in the width check's report
};

inline constexpr sisPayloadInfo_t sisPayloads[SIS_NUM_PAYLOADS] = {
    {"STATION ID", 0, 32, "station id"},
    {"STATION NAME SHORT", 1, 22, "station name short"},
    {"STN NAME LONG (LEGACY SLOGAN)", 2, 58, "station slogan std"},
    {"STATION TIME", 3, 32, "station alfn "},
    {"STATION LOCATION", 4, 27, "station location "},
    {"UNIVERSAL STATION NAME SHORT", 8, 58, "station universal name"},
    {"SLOGAN (RECOMMENDED FORMAT)", 8, 58, "station universal name"},
    {"STATION MESSAGE", 5, 58, "station message information"},
    {"SERVICE MESSAGE", 6, 27, "station service info"},
    {"STATION PARAMETER", 7, 22, "station parameter"},
    {"EMERGENCY ALERT", 9, 58, "station emergency alert"},
};

// Bits a payload takes in the PDU: its width and its message id.
constexpr uint32_t sisPayloadSize(int32_t payload) { return sisPayloads[payload].payloadBits + SIS_MSG_ID_BITS; }

// The short name's characters by their 5-bit code.
inline constexpr char sisShortNameAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ ?-*$";
constexpr uint32_t SIS_SHORT_NAME_UNKNOWN = 27;  // '?'

// The alert schedules: E is the alert alone, the other entries keep the station's
// identity and service list on air.
constexpr uint32_t SIS_NUM_ALERT_SCHEDULES = 4;
struct sisAlertSchedule_t {
    int32_t easNumSisBlks;
    sisScheduleEntry_t entry[SIS_MAX_BLOCKS];
};

namespace sisAlertEntries {
constexpr sisScheduleEntry_t E = {1, {SIS_PL_ALERT, -1}};
constexpr sisScheduleEntry_t pair(int32_t first, int32_t second) { return {2, {first, second}}; }
}  // namespace sisAlertEntries

inline constexpr sisAlertSchedule_t sisAlertSchedules[SIS_NUM_ALERT_SCHEDULES] = {
    {12,
     {sisAlertEntries::pair(1, 0), sisAlertEntries::E, sisAlertEntries::E, sisAlertEntries::E,
      sisAlertEntries::pair(1, 4), sisAlertEntries::E, sisAlertEntries::E, sisAlertEntries::E,
      sisAlertEntries::pair(1, 0), sisAlertEntries::E, sisAlertEntries::E, sisAlertEntries::E,
      sisAlertEntries::pair(1, 8), sisAlertEntries::E, sisAlertEntries::E, sisAlertEntries::E}},
    {11,
     {sisAlertEntries::pair(1, 0), sisAlertEntries::E, sisAlertEntries::E, sisAlertEntries::E,
      sisAlertEntries::pair(1, 8), sisAlertEntries::E, sisAlertEntries::E, sisAlertEntries::pair(1, 0),
      sisAlertEntries::E, sisAlertEntries::E, sisAlertEntries::pair(1, 0), sisAlertEntries::E,
      sisAlertEntries::E, sisAlertEntries::pair(4, 8), sisAlertEntries::E, sisAlertEntries::E}},
    {10,
     {sisAlertEntries::pair(1, 0), sisAlertEntries::E, sisAlertEntries::E, sisAlertEntries::pair(4, 8),
      sisAlertEntries::E, sisAlertEntries::E, sisAlertEntries::pair(9, 0), sisAlertEntries::E,
      sisAlertEntries::pair(8, 8), sisAlertEntries::E, sisAlertEntries::E, sisAlertEntries::pair(1, 0),
      sisAlertEntries::E, sisAlertEntries::E, sisAlertEntries::pair(1, 8), sisAlertEntries::E}},
    {8,
     {sisAlertEntries::pair(1, 0), sisAlertEntries::E, sisAlertEntries::pair(8, 4), sisAlertEntries::E,
      sisAlertEntries::pair(1, 8), sisAlertEntries::E, sisAlertEntries::pair(9, 0), sisAlertEntries::E,
      sisAlertEntries::pair(8, 8), sisAlertEntries::E, sisAlertEntries::pair(1, 0), sisAlertEntries::E,
      sisAlertEntries::pair(1, 8), sisAlertEntries::E, sisAlertEntries::pair(8, 8), sisAlertEntries::E}},
};
