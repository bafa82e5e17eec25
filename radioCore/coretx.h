// Core timing: strobes, blocks and the ALFN, the timing indication for the multiplexer
// and the timing message for the exciter, and the core's own commands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "radioCore/hdrHdp.h"
#include "radioCore/moduleQueue.h"

struct eexpxState_t;
struct EEXPX_IO_t;

// primaryCarrierCfg: 1 to 3 FM, 4 to 7 AM.
enum : uint32_t {
    FM_HYBRID_MP1_TO_MP11 = 1,
    FM_ALL_DIGITAL_MP5 = 2,
    FM_ALL_DIGITAL_MP6 = 3,
    AM_HYBRID = 4,
    AM_ALL_DIGITAL = 5,
    AM_MA5 = 6,
    AM_MA9 = 7,
};

// 2048 samples a strobe, two strobes a block, sixteen blocks an L1 frame of 65536 samples.
constexpr uint32_t CORE_SAMPLES_PER_STROBE = 2048;
constexpr uint32_t CORE_STROBES_PER_BLOCK = 2;
constexpr uint32_t CORE_BLOCKS_PER_FRAME = 16;

// coreState, the first part of the INIT image: 48 bytes, host order.
struct coreState_t {
    uint32_t primaryCarrierCfg;
    uint32_t audioSamplesPerXfer;
    uint8_t audioStrobeLocked;  // 1: strobes are derived from digital audio
    uint8_t pad0[3];
    uint32_t audioSamplesPerStrobe;
    uint32_t logLevel;
    uint32_t alfnTime[6];  // year, day of year (1 = 1 January), hour, minute, second, extra seconds
    uint8_t gpsLocked;
    uint8_t pad1[3];
};
static_assert(sizeof(coreState_t) == 48, "coreState layout");
static_assert(offsetof(coreState_t, audioStrobeLocked) == 8 &&
                  offsetof(coreState_t, audioSamplesPerStrobe) == 12 &&
                  offsetof(coreState_t, alfnTime) == 20 && offsetof(coreState_t, gpsLocked) == 44,
              "coreState layout");

// Core commands (routed into the input half of the core queue).
enum : uint32_t {
    EEXPX_CORE_MSG_STATUS_ID = 0x01020002,
    EEXPX_CORE_MSG_SET_LOG_LVL_ID = 0x01020003,
    EEXPX_CORE_MSG_EMB_EXP_STATE_ID = 0x01020005,
    EEXPX_CORE_MSG_ALFN_GPS_LOCKED_ID = 0x01020006,
};

// Reply to EEXPX_CORE_MSG_EMB_EXP_STATE_ID: status 1, then the four parts of the state
// image as the modules hold them.
constexpr uint32_t CORE_STATE_DUMP_SIZE = 856;
constexpr uint32_t CORE_DUMP_CORE = 4, CORE_DUMP_SMX = 52, CORE_DUMP_SIS = 160, CORE_DUMP_MPS = 828;

// Request body of EEXPX_CORE_MSG_ALFN_GPS_LOCKED_ID: five time values, a word, the lock byte.
constexpr uint32_t CORE_GPS_LOCK_TIME_VALUES = 5;
constexpr uint32_t CORE_GPS_LOCK_FLAG = 24;

// Timing message for the exciter: CL message id 12 with the four audio words.
constexpr uint32_t CORE_TIMING_MSG_ID = 12;
constexpr uint32_t CORE_TIMING_MSG_BODY = 16;

// Body of the timing indication (internal id 5) to the multiplexer, five host-order words.
struct coreTimingInd_t {
    uint32_t alfn;
    uint32_t blockCount;  // 0 to 15
    uint32_t frameCount;
    uint32_t amFlag;
    uint32_t primaryCarrierCfg;
};
constexpr uint32_t CORE_TIMING_IND_SIZE = 20;
void coreTimingInd_store(uint8_t* body, const coreTimingInd_t& ind);
coreTimingInd_t coreTimingInd_load(const uint8_t* body);

// The pool block of the module: its packet-layer handle (CL, sequence checking off).
struct coreVars_t {
    hdpHandle_t* hdpHandle;
};

// The core's part of the instance record.
struct coretxState_t {
    coreState_t coreState;   // the copy taken at INIT; routing reads audioStrobeLocked
    uint8_t alfnGpsLocked;   // the lock under which the ALFN was computed; 0 to 1 at most once
    uint32_t alfn;           // the current frame
    uint32_t blockNum;       // 0 to 15
    uint32_t strobeCount;
    uint32_t strobesPerBlock;
    uint32_t frameCount;     // the start ALFN, then one more a frame; a new lock leaves it
    uint32_t timingSeq;      // SEQ of the next timing message
    uint32_t amFlag;         // 0 FM, 1 AM
    coreVars_t* coreVars;
    moduleQueue_t coreQueue;
};

// Each returns 1, or 2 on failure. A destroy also releases what an init that failed
// half-way had taken.
int coretx_init(const coreState_t* image, eexpxState_t* state);
// Runs the strobes of a call with input messages: those derived from audio, then the
// strobe messages. A failed strobe is traced only. 1.
int coretx_cycleTiming(eexpxState_t* state);
// One strobe; at a new block the timing indication goes to the multiplexer and the
// timing message is requested. 2 when the ALFN of a new lock or a queue failed.
int core_cycleStrobe(eexpxState_t* state);
// Appends the requested timing messages. 2 when no header buffer could be had.
int coretx_critTiming(eexpxState_t* state, EEXPX_IO_t* out);
// Answers the core commands. 2 when no reply buffer could be had (the command stays).
int coretx_cmdRsp(eexpxState_t* state, EEXPX_IO_t* out);
int coretx_destroy(eexpxState_t* state);
