// Core timing: strobes, blocks and the ALFN, the timing message for the exciter, and the
// core's own commands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/moduleQueue.h"

struct eexpxState_t;
struct EEXPX_IO_t;

// coreState, the first part of the INIT image: 48 bytes, host order.
struct coreState_t {
    uint32_t primaryCarrierCfg;
    uint32_t audioSamplesPerXfer;
    uint8_t audioStrobeLocked;  // 1: strobes are derived from digital audio
    uint8_t pad0[3];
    uint32_t audioSamplesPerStrobe;
    uint32_t logLevel;
    uint32_t alfnTime[6];  // year, day of year, hour, minute, second, extra seconds
    uint8_t gpsLocked;
    uint8_t pad1[3];
};
static_assert(sizeof(coreState_t) == 48, "coreState layout");
static_assert(offsetof(coreState_t, audioStrobeLocked) == 8 &&
                  offsetof(coreState_t, audioSamplesPerStrobe) == 12 &&
                  offsetof(coreState_t, alfnTime) == 20 && offsetof(coreState_t, gpsLocked) == 44,
              "coreState layout");

// The core's part of the instance record.
struct coretxState_t {
    coreState_t coreState;  // the copy taken at INIT; routing reads audioStrobeLocked
    moduleQueue_t coreQueue;
};

// Each returns 1, or 2 on failure. A destroy also releases what an init that failed
// half-way had taken.
int coretx_init(const coreState_t* image, eexpxState_t* state);
int coretx_cycleTiming(eexpxState_t* state);
int coretx_critTiming(eexpxState_t* state, EEXPX_IO_t* out);
int coretx_cmdRsp(eexpxState_t* state, EEXPX_IO_t* out);
int coretx_destroy(eexpxState_t* state);
