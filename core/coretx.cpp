// Core timing.
#include "core/coretx.h"

#include "core/eexpxState.h"

// Copies the core part of the INIT image into the instance record; the other calls change nothing
// and report success.
int coretx_init(const coreState_t* image, eexpxState_t* state) {
    state->core.coreState = *image;
    return 1;
}

int coretx_cycleTiming(eexpxState_t*) { return 1; }

int coretx_critTiming(eexpxState_t*, EEXPX_IO_t*) { return 1; }

int coretx_cmdRsp(eexpxState_t*, EEXPX_IO_t*) { return 1; }

int coretx_destroy(eexpxState_t*) { return 1; }
