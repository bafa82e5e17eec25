// The handlers of the core module's own messages (the error message has its own file) and
// of the dummy response. Bodies are in host order.
#pragma once

#include "messageProcessor/msgHandlerRow.h"

// Declares one handler class per core message type, each adding to its base only what differs: a
// body builder, a print, or just its constructor with a fixed row. Types whose request is a single
// constant word derive from wordRequestHandler, the others from rowMsgHandler. Handlers that need
// the state image get a pointer to it at construction and read it when a body is created or
// printed, so state changes need no call to the handler.
struct eexStateData;

class msg_EEXPX_CORE_MSG_STROBE : public wordRequestHandler {
public:
    msg_EEXPX_CORE_MSG_STROBE(traceLevel* level, ErrTrcLog* log);
};

// Sends the whole state image after writing the values the core always expects in it.
class msg_EEXPX_CORE_MSG_INIT : public rowMsgHandler {
public:
    msg_EEXPX_CORE_MSG_INIT(traceLevel* level, ErrTrcLog* log, eexStateData* state);
    uint8_t* createMsgSpecific(uint8_t* body) override;
    const uint8_t* printRequest(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;

private:
    // Not owned: the state must outlive the handler. It is not const because createMsgSpecific
    // writes fixed values into the image.
    eexStateData* state_;
};

// Request and answer print alike, as coreState; the answer only above verbosity 2.
class msg_EEXPX_CORE_MSG_ESTATE_UPDATE : public rowMsgHandler {
public:
    msg_EEXPX_CORE_MSG_ESTATE_UPDATE(traceLevel* level, ErrTrcLog* log, eexStateData* state);
    uint8_t* createMsgSpecific(uint8_t* body) override;
    const uint8_t* printRequest(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;
    const uint8_t* printResponse(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;

private:
    eexStateData* state_;
};

// Differs from a plain word request by the closesCore_ mark its constructor sets.
class msg_EEXPX_CORE_MSG_CLOSE : public wordRequestHandler {
public:
    msg_EEXPX_CORE_MSG_CLOSE(traceLevel* level, ErrTrcLog* log);
};

// Adds no builder and no prints; its row allows neither sending nor receiving.
class msg_EEXPX_CORE_MSG_SERVICE_MODE : public rowMsgHandler {
public:
    msg_EEXPX_CORE_MSG_SERVICE_MODE(traceLevel* level, ErrTrcLog* log);
};

// Its request has no body: the core reads none.
class msg_EEXPX_CORE_MSG_STATUS : public rowMsgHandler {
public:
    msg_EEXPX_CORE_MSG_STATUS(traceLevel* level, ErrTrcLog* log);
    // Returning body unmoved means a body of zero bytes. The version in eexMsgHndl_Base would also
    // return body, but report that the message cannot be created.
    uint8_t* createMsgSpecific(uint8_t* body) override { return body; }
    const uint8_t* printRequest(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;
    const uint8_t* printResponse(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;
};

// The levels sent are constants in createMsgSpecific, not taken from a setting.
class msg_EEXPX_CORE_MSG_SET_LOG_LVL : public rowMsgHandler {
public:
    msg_EEXPX_CORE_MSG_SET_LOG_LVL(traceLevel* level, ErrTrcLog* log);
    uint8_t* createMsgSpecific(uint8_t* body) override;
    const uint8_t* printRequest(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;
    const uint8_t* printResponse(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;
};

class msg_EEXPX_CORE_MSG_EMB_EXP_STATUS : public wordRequestHandler {
public:
    msg_EEXPX_CORE_MSG_EMB_EXP_STATUS(traceLevel* level, ErrTrcLog* log);
    const uint8_t* printResponse(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;
};

// The request is one word; the answer brings back a whole state image behind its return code.
class msg_EEXPX_CORE_MSG_EMB_EXP_STATE : public wordRequestHandler {
public:
    msg_EEXPX_CORE_MSG_EMB_EXP_STATE(traceLevel* level, ErrTrcLog* log, eexStateData* state);
    const uint8_t* printResponse(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;

private:
    // Used only for the schedule block count that printing the received image needs.
    eexStateData* state_;
};

// Sends the ALFN time and the GPS lock of the state image (its last 28 bytes of coreState).
class msg_EEXPX_CORE_MSG_ALFN_GPS_LOCKED : public rowMsgHandler {
public:
    msg_EEXPX_CORE_MSG_ALFN_GPS_LOCKED(traceLevel* level, ErrTrcLog* log, eexStateData* state);
    uint8_t* createMsgSpecific(uint8_t* body) override;
    const uint8_t* printRequest(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;
    const uint8_t* printResponse(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;

private:
    eexStateData* state_;
};

// Receive only, so it has a response print and no request builder.
class msg_EEXPX_DUMMY_RESP : public rowMsgHandler {
public:
    msg_EEXPX_DUMMY_RESP(traceLevel* level, ErrTrcLog* log);
    const uint8_t* printResponse(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;
};
