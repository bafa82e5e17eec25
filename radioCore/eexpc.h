// Input routing: copies each input message into the queue of the module that owns its
// id, notes CLOSE, and derives strobes from digital audio when the core is locked to it.
#pragma once

#include <cstdint>

#include "radioCore/eexpxIo.h"

struct eexpxState_t;

// Called only for inputs holding messages. 1 routed (unsupported ids and refused copies
// are traced and dropped), 2 when a queue still held messages, a record reaches past
// bLen or a CL header does not unpack; messages routed before stay queued. The close flag
// is set for a CLOSE met before the failure, or anywhere in an input refused for what the
// queues still held.
int eexpc_copyAndDeriveInput(const EEXPX_IO_t* in, eexpxState_t* state, uint8_t* closeFlag);
