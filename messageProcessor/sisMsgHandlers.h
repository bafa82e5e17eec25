// The handlers of the station information service's messages: its state update, the
// station information, the payload schedule, the service information and its status. The
// set requests are built from the processor's state. Bodies are in host order.
#pragma once

#include "messageProcessor/msgHandlerRow.h"

struct eexStateData;

// The station-information body, shared by the set request and the get answer.
namespace sisStationInfo {
constexpr uint32_t size = 416;
constexpr uint32_t countryCode = 0, fccId = 4, callSignAppendInfo = 8, stnNameShort = 12;
constexpr uint32_t unvAppendInfo = 20, unvEncode = 24, unvName = 28, sloganEnable = 44;
constexpr uint32_t longNameEncode = 48, longName = 52, msgPriority = 152, msgEncode = 156, msg = 160;
constexpr uint32_t sloganStd = 356, sloganStdSize = 60;
static_assert(sloganStd + sloganStdSize == size, "station information layout");
}  // namespace sisStationInfo

// A handler whose requests are built from the processor's state.
class sisStateHandler : public rowMsgHandler {
protected:
    sisStateHandler(traceLevel* level, ErrTrcLog* log, const msgHandlerRow& row, eexStateData* state)
        : rowMsgHandler(level, log, row), state_(state) {}
    eexStateData* state_;
};

class msg_EEXPX_SIS_MSG_ESTATE_UPDATE : public sisStateHandler {
public:
    msg_EEXPX_SIS_MSG_ESTATE_UPDATE(traceLevel* level, ErrTrcLog* log, eexStateData* state);
    uint8_t* createMsgSpecific(uint8_t* body) override;
    const uint8_t* printResponse(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;
};

class msg_EEXPX_SIS_MSG_GET_STATION_INFO : public wordRequestHandler {
public:
    msg_EEXPX_SIS_MSG_GET_STATION_INFO(traceLevel* level, ErrTrcLog* log);
    const uint8_t* printResponse(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;
};

class msg_EEXPX_SIS_MSG_SET_STATION_INFO : public sisStateHandler {
public:
    msg_EEXPX_SIS_MSG_SET_STATION_INFO(traceLevel* level, ErrTrcLog* log, eexStateData* state);
    uint8_t* createMsgSpecific(uint8_t* body) override;
    const uint8_t* printRequest(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;
    const uint8_t* printResponse(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;
};

class msg_EEXPX_SIS_MSG_GET_PL_SCHEDULE : public wordRequestHandler {
public:
    msg_EEXPX_SIS_MSG_GET_PL_SCHEDULE(traceLevel* level, ErrTrcLog* log);
    const uint8_t* printResponse(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;
};

class msg_EEXPX_SIS_MSG_SET_PL_SCHEDULE : public sisStateHandler {
public:
    msg_EEXPX_SIS_MSG_SET_PL_SCHEDULE(traceLevel* level, ErrTrcLog* log, eexStateData* state);
    uint8_t* createMsgSpecific(uint8_t* body) override;
    const uint8_t* printRequest(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;
    const uint8_t* printResponse(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;
};

class msg_EEXPX_SIS_MSG_GET_STATION_ALL_SERVICE_INFO : public wordRequestHandler {
public:
    msg_EEXPX_SIS_MSG_GET_STATION_ALL_SERVICE_INFO(traceLevel* level, ErrTrcLog* log);
    const uint8_t* printResponse(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;
};

// Its first two words come from mpsState, and they replace the service information's own.
class msg_EEXPX_SIS_MSG_SET_STATION_ALL_SERVICE_INFO : public sisStateHandler {
public:
    msg_EEXPX_SIS_MSG_SET_STATION_ALL_SERVICE_INFO(traceLevel* level, ErrTrcLog* log, eexStateData* state);
    uint8_t* createMsgSpecific(uint8_t* body) override;
    const uint8_t* printRequest(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;
    const uint8_t* printResponse(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;
};

// A placeholder: registered under its id, it has no id, sizes or flags of its own.
class msg_EEXPX_SIS_MSG_SET_TIME_INFO : public eexMsgHndl_Base {
public:
    using eexMsgHndl_Base::eexMsgHndl_Base;
};

class msg_EEXPX_SIS_MSG_STATUS : public wordRequestHandler {
public:
    msg_EEXPX_SIS_MSG_STATUS(traceLevel* level, ErrTrcLog* log);
    const uint8_t* printResponse(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override;
};
