// Main programme service.
#include "core/mpstx.h"

int mpstx_init(const mpsState_t*, eexpxState_t*) { return 1; }

int mpstx_process(eexpxState_t*, EEXPX_IO_t*) { return 1; }

int mpstx_destroy(eexpxState_t*) { return 1; }
