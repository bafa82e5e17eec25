// Station information commands: the thirteen commands with their bodies, checks and
// replies. A command changes the live handle at once; the encoder takes each change at
// the start of the message's next cycle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "radioCore/hdrHdp.h"
#include "radioCore/sisRecords.h"

struct eexpxState_t;
struct EEXPX_IO_t;

enum : uint32_t {
    EEXPX_SIS_MSG_GET_STATION_INFO = 0x03020001,
    EEXPX_SIS_MSG_SET_STATION_INFO = 0x03020002,
    EEXPX_SIS_MSG_GET_PL_SCHEDULE = 0x03020003,
    EEXPX_SIS_MSG_SET_PL_SCHEDULE = 0x03020004,
    EEXPX_SIS_MSG_GET_STATION_ALL_SERVICE_INFO = 0x03020005,
    EEXPX_SIS_MSG_SET_STATION_ALL_SERVICE_INFO = 0x03020006,
    EEXPX_SIS_MSG_SET_TIME_INFO = 0x03020007,
    EEXPX_SIS_MSG_STATUS = 0x03020008,
    EEXPX_SIS_MSG_EAS_ALERT = 0x03020009,
    EEXPX_SIS_MSG_EAS_CANCEL = 0x0302000A,
    EEXPX_SIS_MSG_SET_EAS_SERVICE_INFO = 0x0302000B,
    EEXPX_SIS_MSG_SET_IMPORTER_SLOGAN = 0x0302000C,
    EEXPX_SIS_MSG_SET_ID_INFO = 0x0302000D,
};

// Reasons of a refused set command (the reply's second word).
enum sisReason_t : uint32_t {
    SIS_REASON_OTHER = 0,
    SIS_REASON_SLOGAN_AND_LONG_NAME = 1,
    SIS_REASON_BOTH_SHORT_NAMES = 2,
    SIS_REASON_COUNTRY = 3,
};

// Body of the set-schedule command: the blocks to set, then 16 entries.
struct sisPlSchedule_t {
    uint32_t numBlocks;
    sisScheduleEntry_t entry[SIS_MAX_BLOCKS];
};
static_assert(sizeof(sisPlSchedule_t) == 196, "schedule command layout");

// Body of the time command.
struct timeInfo_t {
    int32_t pendingLeapSeconds;
    int32_t presentLeapSeconds;
    int32_t timeZone;     // minutes, sent as 11 bits
    int32_t dstObserved;  // the low bit is sent
    int32_t dstActive;
    int32_t dstSchedule;  // sent as 3 bits
    int32_t lock;         // 1: locked
    gpsLocation_t location;
};
static_assert(sizeof(timeInfo_t) == 60 && offsetof(timeInfo_t, location) == 28, "time command layout");

// Body of the alert command: the frames of 58 bits of one alert, most significant first.
struct easAlert_t {
    int32_t numFrames;  // 1 to 64
    uint8_t frame[64][8];
};
static_assert(sizeof(easAlert_t) == 516, "alert command layout");

// Body of the alert data service command.
struct sisEasServiceInfo_t {
    int32_t dataType;
    int32_t mimeType;
    uint8_t caLevel;
    uint8_t pad[3];
};
static_assert(sizeof(sisEasServiceInfo_t) == 12, "alert service command layout");

// Body of the identity command: identity block B.
struct idInfo_t {
    uint8_t unused[26];
    char version1[10];  // "%hu.%hu.%hu.%hu", one to four parts
    uint8_t ext1;
    uint8_t valid1;  // 1: the three fields before are valid
    char version2[10];
    char code[2];
    uint8_t ext2;
    uint8_t valid2;
};
static_assert(sizeof(idInfo_t) == 52 && offsetof(idInfo_t, version1) == 26 && offsetof(idInfo_t, valid1) == 37 &&
                  offsetof(idInfo_t, version2) == 38 && offsetof(idInfo_t, code) == 48 &&
                  offsetof(idInfo_t, valid2) == 51,
              "identity command layout");

// Handles one command whose header is unpacked and answers it to outputTo: 1, or 2 when a
// reply buffer could not be had (no reply). Sets *changed when the state copy changed.
int sistcm_cmdRsp(eexpxState_t* state, const clHdr_t& hdr, uint32_t outputTo, EEXPX_IO_t* out, uint8_t* changed);
