// The handlers of the four modules and the dummy response, in registration order.
#include "messageProcessor/msgHandlerMaker.h"

#include <memory>

#include "messageProcessor/coreErrorHandler.h"
#include "messageProcessor/coreMsgHandlers.h"
#include "messageProcessor/eexProc.h"
#include "messageProcessor/mpsMsgHandlers.h"
#include "messageProcessor/sisMsgHandlers.h"
#include "messageProcessor/smxMsgHandlers.h"

// Fills a processor with its message handlers in one pass. The trace level pointer, error log and
// state data are fetched from the processor once, and the same pointers go to the handlers built
// here, the state data only to those that take it. Each group is opened with beginHandlerGroup
// before its handlers follow, and each handler is built on the heap and handed over as a
// unique_ptr. Handlers whose id is spelled out go through registerHandlerAs, the others through
// registerHandler.
void registerMsgHandlers(eexProc& p) {
    traceLevel* l = p.traceLevelPointer();
    ErrTrcLog* g = p.errorLog();
    // Handlers that build requests from the current settings read through this pointer when a
    // message is built, as the station information handlers do with state_, so the state data has
    // to outlive them.
    eexStateData* s = p.stateData();

    p.beginHandlerGroup("eexCORE...");
    p.registerHandler(std::make_unique<msg_EEXPX_CORE_MSG_STROBE>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_CORE_MSG_INIT>(l, g, s));
    p.registerHandler(std::make_unique<msg_EEXPX_CORE_MSG_ERROR>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_CORE_MSG_ESTATE_UPDATE>(l, g, s));
    p.registerHandler(std::make_unique<msg_EEXPX_CORE_MSG_CLOSE>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_CORE_MSG_SERVICE_MODE>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_CORE_MSG_STATUS>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_CORE_MSG_SET_LOG_LVL>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_CORE_MSG_EMB_EXP_STATUS>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_CORE_MSG_EMB_EXP_STATE>(l, g, s));
    p.registerHandler(std::make_unique<msg_EEXPX_CORE_MSG_ALFN_GPS_LOCKED>(l, g, s));
    // Counts as part of the core group, because it is registered before the next beginHandlerGroup
    // call.
    p.registerHandler(std::make_unique<msg_EEXPX_DUMMY_RESP>(l, g));

    p.beginHandlerGroup("eexSMX...");
    // The id is a literal given at the call; nothing in this function checks it against the
    // handler class, so the two have to be kept in step by hand.
    p.registerHandlerAs(0x02010001, std::make_unique<msg_EEXPX_SMX_MSG_CHAN_DATA_IND>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_SMX_MSG_CHAN_DATA_RSP>(l, g));
    p.registerHandlerAs(0x02010003, std::make_unique<msg_EEXPX_SMX_MSG_ESTATE_UPDATE>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_SMX_MSG_STATUS>(l, g));
    p.registerHandlerAs(0x02020002, std::make_unique<msg_EEXPX_SMX_MSG_SET_BUFFER>(l, g));
    p.registerHandlerAs(0x02020003, std::make_unique<msg_EEXPX_SMX_MSG_GET_BUFFER>(l, g));
    p.registerHandlerAs(0x02020004, std::make_unique<msg_EEXPX_SMX_MSG_SET_BIT_RATE_CFG>(l, g));
    p.registerHandlerAs(0x02020005, std::make_unique<msg_EEXPX_SMX_MSG_SET_BIT_RATE_CFG_ACK>(l, g));

    p.beginHandlerGroup("eexSIS...");
    p.registerHandler(std::make_unique<msg_EEXPX_SIS_MSG_ESTATE_UPDATE>(l, g, s));
    p.registerHandler(std::make_unique<msg_EEXPX_SIS_MSG_GET_STATION_INFO>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_SIS_MSG_SET_STATION_INFO>(l, g, s));
    p.registerHandler(std::make_unique<msg_EEXPX_SIS_MSG_GET_PL_SCHEDULE>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_SIS_MSG_SET_PL_SCHEDULE>(l, g, s));
    p.registerHandler(std::make_unique<msg_EEXPX_SIS_MSG_GET_STATION_ALL_SERVICE_INFO>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_SIS_MSG_SET_STATION_ALL_SERVICE_INFO>(l, g, s));
    // This id fills the gap between 0x03020006 of the all service info set and 0x03020008 of the
    // status request.
    p.registerHandlerAs(0x03020007, std::make_unique<msg_EEXPX_SIS_MSG_SET_TIME_INFO>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_SIS_MSG_STATUS>(l, g));

    p.beginHandlerGroup("eexMPS...");
    // Registered with no packet; one has to be set through setPsdPacket before the handler has
    // data to build a request from.
    p.registerHandler(std::make_unique<msg_EEXPX_MPS_MSG_ID3_PSD>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_MPS_MSG_XML_PSD>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_MPS_MSG_DEF_PSD>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_MPS_MSG_AUDIO_ANLG_PCM>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_MPS_MSG_AUDIO_DIG_PCM>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_MPS_MSG_AUDIO_BOTH_PCM>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_MPS_MSG_AUDIO_ANLG_RUQ>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_MPS_MSG_AUDIO_DIG_RUQ>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_MPS_MSG_AUDIO_BOTH_RUQ>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_MPS_MSG_AUDIO_ANLG_RUQC>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_MPS_MSG_AUDIO_DIG_RUQC>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_MPS_MSG_AUDIO_BOTH_RUQC>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_MPS_MSG_ESTATE_UPDATE>(l, g));
    // Takes the state because its two values come from there, whereas the get and status requests
    // after it send a fixed word.
    p.registerHandler(std::make_unique<msg_EEXPX_MPS_MSG_SET_INFO>(l, g, s));
    p.registerHandler(std::make_unique<msg_EEXPX_MPS_MSG_GET_INFO>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_MPS_MSG_STATUS>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_MPS_MSG_REINIT_RUQ>(l, g));
    p.registerHandler(std::make_unique<msg_EEXPX_MPS_MSG_CHANMODE>(l, g, s));
}
