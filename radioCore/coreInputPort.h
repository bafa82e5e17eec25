// Where the exporter's producers below the core library (the time keeper, the audio
// service) hand a message record to the core's input queue.
#pragma once

#include <cstdint>

#include "radioCore/eexpxIo.h"

class coreInputPort {
public:
    virtual ~coreInputPort() = default;
    // Copies the record (its CL header and body follow it) into the input queue, taking
    // the queue's lock when lock is set: 0, or -1 when there is no room.
    virtual int32_t putInputMsg(const EEXPX_MSG_t* record, bool lock) = 0;
};
