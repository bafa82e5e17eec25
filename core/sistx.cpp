// Station information service.
#include "core/sistx.h"

int sistx_init(sisState_t*, eexpxState_t*) { return 1; }

int sistx_process(eexpxState_t*, EEXPX_IO_t*) { return 1; }

int sistx_destroy(eexpxState_t*) { return 1; }
