// The core error message: number (int) and a 256-byte text, NUL-terminated.
#include "messageProcessor/coreErrorHandler.h"

#include <cstring>

#include "osAbstraction/byteOrder.h"
#include "radioCore/eexpxIo.h"
#include "messageProcessor/msgHandlerNames.h"

// Describes a receive-only message and decodes its body. The body size set here is both the least
// length printResponse accepts and the distance it advances past the message. The decoded number
// and text stay in members, whatever the verbosity; output starts at verbosity 2.
msg_EEXPX_CORE_MSG_ERROR::msg_EEXPX_CORE_MSG_ERROR(traceLevel* level, ErrTrcLog* log) : eexMsgHndl_Base(level, log) {
    name_ = "EEXPX_CORE_MSG_ERROR_ID";
    msgId_ = EEXPX_CORE_MSG_ERROR_ID;
    respBodySize_ = 4 + textSize;
    sendRecvFlags_ = MSG_FLAG_RECV;
}

const uint8_t* msg_EEXPX_CORE_MSG_ERROR::printResponse(std::ostream& out, const uint8_t* body, int verbosity,
                                                       uint32_t length) {
    // A short body is not read at all: the last error stays as it was, and the unmoved pointer
    // shows that nothing was consumed.
    if (length < static_cast<uint32_t>(respBodySize_)) return body;
    lastErrorNumber_ = static_cast<int32_t>(loadHost32(body));
    const char* text = reinterpret_cast<const char*>(body + 4);
    // Stopping at textSize - 1 leaves room for the terminator, so a text that fills its field
    // without a NUL loses its last character.
    const size_t kept = strnlen(text, textSize - 1);
    memcpy(lastErrorText_, text, kept);
    lastErrorText_[kept] = '\0';
    if (verbosity > 2) {
        out << "\nERROR_DATA...\n  Error ID: " << lastErrorNumber_ << " (" << coreErrorName(lastErrorNumber_)
            << ")\nError Text: " << lastErrorText_ << '\n';
    } else if (verbosity == 2) {
        out << "    Err#:" << lastErrorNumber_ << " (" << coreErrorName(lastErrorNumber_) << ") : " << lastErrorText_
            << '\n';
    }
    return body + respBodySize_;
}
