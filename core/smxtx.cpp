// Service multiplexer.
#include "core/smxtx.h"

// Like the three below, touches no argument and returns 1, the header's success code.
int smxtx_init(const smxState_t*, eexpxState_t*) { return 1; }

int smxtx_processState(eexpxState_t*, EEXPX_IO_t*) { return 1; }

int processRsp(eexpxState_t*, EEXPX_IO_t*) { return 1; }

int smxtx_destroy(eexpxState_t*) { return 1; }
