// The handler of the core's error message: it keeps the last error number and text, which
// the processor records on the request that the error answered.
#pragma once

#include <cstdint>

#include "messageProcessor/eexMsgHndl_Base.h"

class msg_EEXPX_CORE_MSG_ERROR : public eexMsgHndl_Base {
public:
    static constexpr int textSize = 256;

    msg_EEXPX_CORE_MSG_ERROR(traceLevel* level, ErrTrcLog* log);

    const uint8_t* printResponse(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;

    int32_t lastErrorNumber() const { return lastErrorNumber_; }
    const char* lastErrorText() const { return lastErrorText_; }

private:
    int32_t lastErrorNumber_ = 0;
    char lastErrorText_[textSize] = {};
};
