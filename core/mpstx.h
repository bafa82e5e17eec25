// Main programme service: audio to audio transport PDUs, programme service data, and the
// analog audio of the AM modes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/moduleQueue.h"

struct eexpxState_t;
struct EEXPX_IO_t;

// mpsState, the main programme service's part of the INIT image: 28 bytes, host order.
struct mpsState_t {
    int32_t stationInfoProgType;
    int32_t stationInfoProcessingInfo;
    int32_t analogSrcCfg;
    uint8_t decodeDigital;
    uint8_t pad[3];
    int32_t core;  // requested channel mode of the core audio stream
    int32_t enh;   // of the enhanced stream
    int32_t logLevel;
};
static_assert(sizeof(mpsState_t) == 28, "mpsState layout");
static_assert(offsetof(mpsState_t, decodeDigital) == 12 && offsetof(mpsState_t, core) == 16,
              "mpsState layout");

// The main programme service's part of the instance record.
struct mpstxState_t {
    mpsState_t mpsState;     // the image part as the commands change it; the state dump's part
    int32_t audioWords[4];   // words 4 to 7 of the last digital audio body: the timing message
    moduleQueue_t mpsQueue;  // input: PSD, audio, MPS commands; derived: indications
};

// Each returns 1, or 2 on failure. A destroy also releases what an init that failed
// half-way had taken.
int mpstx_init(const mpsState_t* image, eexpxState_t* state);
int mpstx_process(eexpxState_t* state, EEXPX_IO_t* out);
int mpstx_destroy(eexpxState_t* state);
