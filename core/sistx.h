// Station information service: its configuration, commands and the PIDS PDU per block.
#pragma once

#include <cstdint>

#include "core/moduleQueue.h"

struct eexpxState_t;
struct EEXPX_IO_t;

// sisState, the station information part of the INIT image: 668 bytes, host order.
struct sisState_t {
    uint8_t bytes[668];
};
static_assert(sizeof(sisState_t) == 668, "sisState layout");

// The station information service's part of the instance record.
struct sistxState_t {
    sisState_t sisStateCopy;  // the image part as the commands change it; the state dump's part
    moduleQueue_t sisQueue;
};

// Each returns 1, or 2 on failure. The init may correct the image part it is given. A
// destroy also releases what an init that failed half-way had taken.
int sistx_init(sisState_t* image, eexpxState_t* state);
int sistx_process(eexpxState_t* state, EEXPX_IO_t* out);
int sistx_destroy(eexpxState_t* state);
