// The station information records: the station's part of the state image, the bodies of
// the station and service information commands, the location, the parameter values, and
// the record from which the PDU encoder builds each block's PDU. Host order throughout.
#pragma once

#include <cstddef>
#include <cstdint>

// Text limits in characters (the fields hold a terminator besides).
constexpr uint32_t SIS_SHORT_NAME_MAX = 4;
constexpr uint32_t SIS_UNV_NAME_MAX = 12;
constexpr uint32_t SIS_LONG_NAME_MAX = 56;
constexpr uint32_t SIS_SLOGAN_MAX = 95;
constexpr uint32_t SIS_STATION_MSG_MAX = 190;

// Text encodings of the universal name, the slogan and the station message.
constexpr int32_t SIS_ENCODE_8BIT = 0;
constexpr int32_t SIS_ENCODE_16BIT = 4;

constexpr uint32_t SIS_MAX_BLOCKS = 16;  // blocks of an FM frame; the AM system uses 8
constexpr uint32_t SIS_AM_BLOCKS = 8;

struct sisStnNameShort_t {
    int32_t appendInfo;  // sent as 2 bits; 0 in the AM system
    char name[8];
};
static_assert(sizeof(sisStnNameShort_t) == 12, "short name layout");

struct sisUnvStnNameShort_t {
    uint8_t appendInfo;  // sent as 1 bit; 0 in the AM system
    uint8_t pad[3];
    int32_t encode;
    char name[16];
};
static_assert(sizeof(sisUnvStnNameShort_t) == 24 && offsetof(sisUnvStnNameShort_t, name) == 8,
              "universal name layout");

struct sisSlogan_t {
    uint8_t enableBothSloganFormats;  // 1: the long-name message carries the slogan
    uint8_t pad[3];
    int32_t encode;
    char name[100];
};
static_assert(sizeof(sisSlogan_t) == 108 && offsetof(sisSlogan_t, name) == 8, "slogan layout");

struct sisStationMsg_t {
    uint8_t priority;  // sent as 1 bit
    uint8_t pad[3];
    int32_t encode;
    char msg[196];
};
static_assert(sizeof(sisStationMsg_t) == 204 && offsetof(sisStationMsg_t, msg) == 8, "station message layout");

// One block of a payload schedule: one or two payload ids, -1 where unused.
struct sisScheduleEntry_t {
    int32_t noOfPlids;
    int32_t plid[2];
};
static_assert(sizeof(sisScheduleEntry_t) == 12, "schedule entry layout");

// Identity block A in the image: the values of parameter indexes 4 to 7.
enum sisIdBlockByte_t : uint32_t {
    SIS_ID_V1_PART4 = 0,
    SIS_ID_V1_PART3 = 1,
    SIS_ID_V1_PART2 = 2,
    SIS_ID_V1_PART1 = 3,
    SIS_ID_EXT1 = 4,
    SIS_ID_ENABLE_A = 5,
    SIS_ID_V2_PART4 = 6,
    SIS_ID_V2_PART3 = 7,
    SIS_ID_V2_PART2 = 8,
    SIS_ID_V2_PART1 = 9,
    SIS_ID_CODE_CHAR2 = 10,
    SIS_ID_CODE_CHAR1 = 11,
    SIS_ID_EXT2 = 12,
    SIS_ID_ENABLE_B = 13,
    SIS_ID_BLOCK_SIZE = 14,
};

// sisState, the station information part of the INIT image (668 bytes), the body of the
// state update and the station's part of the state dump.
struct sisState_t {
    char countryCode[2];
    uint8_t pad0[2];
    uint32_t fccId;  // 19 bits
    sisStnNameShort_t stnNameShort;
    sisUnvStnNameShort_t unvStnNameShort;
    char stnNameLong[96];
    sisSlogan_t slogan;
    sisStationMsg_t stationMsg;
    sisScheduleEntry_t schedule[SIS_MAX_BLOCKS];
    int32_t logLevel;  // carried and returned
    uint8_t idBlock[SIS_ID_BLOCK_SIZE];
    uint8_t pad1[2];
    int32_t easNumSisBlks;  // blocks of 16 that carry an alert in force: 8, 10, 11 or 12
};
static_assert(sizeof(sisState_t) == 668, "sisState layout");
static_assert(offsetof(sisState_t, fccId) == 4 && offsetof(sisState_t, stnNameShort) == 8 &&
                  offsetof(sisState_t, unvStnNameShort) == 20 && offsetof(sisState_t, stnNameLong) == 44 &&
                  offsetof(sisState_t, slogan) == 140 && offsetof(sisState_t, stationMsg) == 248 &&
                  offsetof(sisState_t, schedule) == 452 && offsetof(sisState_t, logLevel) == 644 &&
                  offsetof(sisState_t, idBlock) == 648 && offsetof(sisState_t, easNumSisBlks) == 664,
              "sisState layout");

// The state copy keeps the slogan the importer supplied in the unused tail of its long
// name: 32 bytes at 60 and the flag that it is in force at 93.
constexpr uint32_t SIS_IMPORTER_SLOGAN_AT = 60;
constexpr uint32_t SIS_IMPORTER_SLOGAN_SIZE = 32;
constexpr uint32_t SIS_IMPORTER_FLAG_AT = 93;

// stationInfo_t: the body of the set and (after the result word) the get command.
struct stationInfo_t {
    char countryCode[2];
    uint8_t pad0[2];
    uint32_t fccId;
    sisStnNameShort_t stnNameShort;
    sisUnvStnNameShort_t unvStnNameShort;
    sisSlogan_t slogan;
    sisStationMsg_t stationMsg;
    char stnNameLong[60];
};
static_assert(sizeof(stationInfo_t) == 416, "stationInfo layout");
static_assert(offsetof(stationInfo_t, stnNameShort) == 8 && offsetof(stationInfo_t, unvStnNameShort) == 20 &&
                  offsetof(stationInfo_t, slogan) == 44 && offsetof(stationInfo_t, stationMsg) == 152 &&
                  offsetof(stationInfo_t, stnNameLong) == 356,
              "stationInfo layout");

constexpr uint32_t SIS_MAX_AUDIO_SERVICES = 8;
constexpr uint32_t SIS_MAX_DATA_SERVICES = 24;

struct sisAudioService_t {
    int32_t progNum;         // 1 to 7
    int32_t progType;        // 0 to 255
    int32_t processingInfo;  // 0 to 31
    uint8_t caLevel;         // 0 or 1
    uint8_t pad[3];
};
static_assert(sizeof(sisAudioService_t) == 16, "audio service layout");

struct sisDataService_t {
    int32_t dataType;  // 0 to 511
    int32_t mimeType;  // 0 to 4095
    uint8_t caLevel;   // 0 or 1
    uint8_t pad[3];
};
static_assert(sizeof(sisDataService_t) == 12, "data service layout");

// serviceInfo_t: the service list, body of the set and (after the result word) the get command.
struct serviceInfo_t {
    int32_t mpsProgramType;
    int32_t mpsAudioProcessing;
    int32_t numAudio;
    sisAudioService_t audio[SIS_MAX_AUDIO_SERVICES];
    int32_t numData;
    sisDataService_t data[SIS_MAX_DATA_SERVICES];
};
static_assert(sizeof(serviceInfo_t) == 432, "serviceInfo layout");
static_assert(offsetof(serviceInfo_t, audio) == 12 && offsetof(serviceInfo_t, numData) == 140 &&
                  offsetof(serviceInfo_t, data) == 144,
              "serviceInfo layout");

// The station's location, as the time message brings it.
struct gpsLocation_t {
    int32_t latDegrees;
    float latMinutes;
    char latHemisphere;  // 'N' or 'S'
    uint8_t pad0[3];
    int32_t lonDegrees;
    float lonMinutes;
    char lonHemisphere;  // 'E' or 'W'
    uint8_t pad1[3];
    float altitude;  // metres
    int32_t unused;
};
static_assert(sizeof(gpsLocation_t) == 32, "location layout");
static_assert(offsetof(gpsLocation_t, lonDegrees) == 12 && offsetof(gpsLocation_t, altitude) == 24,
              "location layout");

// The alert data service the service list announces while an alert can be sent.
struct sisEasService_t {
    uint8_t present;
    int32_t dataType;
    int32_t mimeType;
    uint8_t caLevel;
};

// An identity block: the values of parameter indexes 4 to 7 (block A) or 8 to 11 (B).
struct sisIdBlock_t {
    uint8_t version1[4];  // parts 1 to 4
    uint8_t version2[4];
    uint8_t codeChar1;  // 7-bit characters of the identity code
    uint8_t codeChar2;
    uint8_t ext1;  // 3-bit extension values
    uint8_t ext2;
};

constexpr uint32_t SIS_NUM_PARAMS = 12;

// The values the parameter message sends by index.
struct sisParams_t {
    uint8_t dstObserved;
    uint8_t dstActive;
    int32_t dstSchedule;
    int32_t presentLeapSeconds;  // as received
    int32_t pendingLeapSeconds;
    int32_t sentPresentLeapSeconds;  // as announced
    int32_t sentPendingLeapSeconds;
    uint32_t leapAlfn;  // 0 while no leap second is due
    int32_t timeZone;   // minutes
    sisIdBlock_t idBlockA;
    sisIdBlock_t idBlockB;
    uint8_t idBlockBReceived;
    uint8_t enable[SIS_NUM_PARAMS];
};

struct siscpdState_t;

// What one block's PDU is built from: the first part of the station information handle.
struct siscpdRecord_t {
    char countryCode[2];
    uint32_t fccId;
    uint32_t alfn;  // of the block being built
    sisStnNameShort_t stnNameShort;
    sisUnvStnNameShort_t unvStnNameShort;
    char stnNameLong[60];
    sisSlogan_t slogan;
    sisStationMsg_t stationMsg;
    sisParams_t sisParams;
    gpsLocation_t location;
    uint8_t timeLocked;  // 1 after a time message reported lock
    int32_t fmSystem;    // 0 in the AM system
    sisScheduleEntry_t payloads;  // the payload list of the block
    serviceInfo_t serviceInfo;
    sisEasService_t easService;
    siscpdState_t* siscpdStatePtr;
};
