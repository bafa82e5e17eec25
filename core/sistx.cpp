// Station information service.
#include "core/sistx.h"

#include "core/eexpxState.h"

// Copies its image part unchanged into the instance record; the other calls just return 1.
int sistx_init(sisState_t* image, eexpxState_t* state) {
    state->sis.sisStateCopy = *image;
    return 1;
}

int sistx_process(eexpxState_t*, EEXPX_IO_t*) { return 1; }

int sistx_destroy(eexpxState_t*) { return 1; }
