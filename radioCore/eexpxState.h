// The core instance record and the INIT image it is created from.
#pragma once

#include <cstddef>

#include "radioCore/bufferPool.h"
#include "radioCore/coretx.h"
#include "radioCore/mpstx.h"
#include "radioCore/sistx.h"
#include "radioCore/smxtx.h"

// Body of EEXPX_CORE_MSG_INIT: the four modules' parts of the state image, 852 bytes.
struct EEXPX_INIT_t {
    coreState_t coreState;
    smxState_t smxState;
    sisState_t sisState;
    mpsState_t mpsState;
};
static_assert(sizeof(EEXPX_INIT_t) == 852, "INIT image layout");
static_assert(offsetof(EEXPX_INIT_t, smxState) == 48 && offsetof(EEXPX_INIT_t, sisState) == 156 &&
                  offsetof(EEXPX_INIT_t, mpsState) == 824,
              "INIT image layout");

// One pool buffer, cleared when the instance is created: each module's part with its
// module queues.
struct eexpxState_t {
    coretxState_t core;
    smxTxState_t smx;
    sistxState_t sis;
    mpstxState_t mps;
};
// The record must come from an L buffer: the single XL buffer is the encoder's, so a
// record that grew past L would make every INIT fail. Keep many-item rings small, e.g.
// as 32-bit buffer references (bp_bufRef).
static_assert(sizeof(eexpxState_t) <= BP_BUF_SIZE[BP_POOL_L], "the instance record fits an L buffer");
