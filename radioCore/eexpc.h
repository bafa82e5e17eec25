// Input routing: copies each input message into the queue of the module that owns its
// id, notes CLOSE, and derives strobes from digital audio when the core is locked to it;
// and which of the routed requests get an answer.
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
// Whether the modules' command handlers answer a request of this id: with a message of
// the same id to the source that sent it, within the call that takes the request. Data,
// unknown commands and the commands that only set something get no answer.
bool eexpc_answersRequest(uint32_t msgId);
