// Main programme service.
#include "core/mpstx.h"

#include "core/eexpxState.h"

// Copies its image part into the instance record; processing and destroying just report success.
int mpstx_init(const mpsState_t* image, eexpxState_t* state) {
    state->mps.mpsState = *image;
    return 1;
}

int mpstx_process(eexpxState_t*, EEXPX_IO_t*) { return 1; }

int mpstx_destroy(eexpxState_t*) { return 1; }
