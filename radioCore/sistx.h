// Station information service: its configuration from the INIT image and its commands,
// the live handle the PDU encoder reads, and the per-call step that answers the PIDS
// indications and the commands and reports every change of the state.
#pragma once

#include <cstdint>

#include "radioCore/hdrHdp.h"
#include "radioCore/moduleQueue.h"
#include "radioCore/sisRecords.h"

struct eexpxState_t;
struct EEXPX_IO_t;

// The update the service sends the exporter after a command changed its state.
constexpr uint32_t EEXPX_SIS_MSG_ESTATE_UPDATE = 0x03010001;

// The location used until a time message brings one (and when it brings none).
inline constexpr gpsLocation_t SIS_BUILT_IN_LOCATION = {39, 12.8765f, 'N', {}, 11, 58.1234f, 'W', {}, 123.45f, 0};

// The live configuration: what the encoder reads, the two schedules, the alert state.
struct sisHdle_t {
    siscpdRecord_t pdu;
    sisScheduleEntry_t normalSchedule[SIS_MAX_BLOCKS];
    sisScheduleEntry_t alertSchedule[SIS_MAX_BLOCKS];
    uint8_t easAvailable;  // 1 while the alert schedule is in force
    int32_t numBlocks;     // 8 in the AM system, 16 otherwise
    hdpHandle_t* hdpHandle;  // CL, sequence checking off
    int32_t easNumSisBlks;
};

// Counters of sisStats, in the order the status reply reports them.
enum sisStat_t : uint32_t {
    SIS_STAT_IND_RECEIVED = 0,
    SIS_STAT_IND_REFUSED,  // for size or channel
    SIS_STAT_PDU_BUILT,
    SIS_STAT_PDU_FAILED,
    SIS_STAT_CMD_RECEIVED,
    SIS_STAT_CMD_HANDLED,
    SIS_STAT_CMD_UNKNOWN,
    SIS_STAT_UPDATES,
    SIS_STAT_SPARE,  // always 0
    SIS_NUM_STATS,
};

// The station information service's part of the instance record.
struct sistxState_t {
    sisState_t sisStateCopy;  // the image part as the commands change it; the update's body
    uint32_t sisStats[SIS_NUM_STATS];
    sisHdle_t* sisHdle;  // null while not initialised
    moduleQueue_t sisQueue;  // input: commands; derived: PIDS indications
};

// Each returns 1, or 2 on failure. The init may correct the image part it is given (empty
// texts become a blank, a bad schedule entry loses its payload count). A destroy also
// releases what an init that failed half-way had taken.
int sistx_init(sisState_t* image, eexpxState_t* state);
int sistx_process(eexpxState_t* state, EEXPX_IO_t* out);
int sistx_destroy(eexpxState_t* state);
// Takes the system (AM or FM) from the core and the main programme's type and processing
// from the main programme service. 1.
int sistx_updateSystem(eexpxState_t* state);
