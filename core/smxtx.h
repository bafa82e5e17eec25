// Service multiplexer: the service mode, its logical channels and their sharing between
// the main programme service and the importer, and the block flow toward the exciter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/moduleQueue.h"

struct eexpxState_t;
struct EEXPX_IO_t;

constexpr uint32_t SMX_NUM_CHANNELS = 11;  // P1-P4, PIDS, S1-S5, SIDS

struct smxChanCfg_t {
    int32_t mpsSize;  // PDU bytes of the main programme service
    int32_t aasSize;  // PDU bytes of the importer
};

// smxState, the multiplexer's part of the INIT image: 108 bytes, host order.
struct smxState_t {
    uint8_t smxActChan[SMX_NUM_CHANNELS];
    uint8_t pad;
    smxChanCfg_t smxCfg[SMX_NUM_CHANNELS];
    int32_t bufferDelayInAlfn;
    int32_t logLevel;
};
static_assert(sizeof(smxState_t) == 108, "smxState layout");
static_assert(offsetof(smxState_t, smxCfg) == 12 && offsetof(smxState_t, bufferDelayInAlfn) == 100,
              "smxState layout");

// The multiplexer's part of the instance record.
struct smxTxState_t {
    moduleQueue_t timingQueue;    // derived half: timing indications
    moduleQueue_t responseQueue;  // input: importer responses and SMX commands;
                                  // derived: answers of the services, analog audio
};

// Each returns 1, or 2 on failure. A destroy also releases what an init that failed
// half-way had taken.
int smxtx_init(const smxState_t* image, eexpxState_t* state);
int smxtx_processState(eexpxState_t* state, EEXPX_IO_t* out);
int processRsp(eexpxState_t* state, EEXPX_IO_t* out);
int smxtx_destroy(eexpxState_t* state);
