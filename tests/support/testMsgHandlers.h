// Message handlers for the processor's tests: a handler of any id, sizes and flags whose
// body is a counter pattern and which keeps the bodies of the answers it absorbs, and an
// INIT handler that sends the processor's state image with its fixed values.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "osAbstraction/byteOrder.h"
#include "messageProcessor/coreErrorHandler.h"
#include "messageProcessor/eexProc.h"
#include "coreLink/eexStateData.h"
#include "messageProcessor/msgHandlerRow.h"

struct testHandlerSpec {
    uint32_t id;
    const char* name;
    int requestBody;
    int responseBody;
    uint32_t flags;
    bool needsData = false;
    bool acceptsLonger = false;
    bool closesCore = false;
    int extraResponse = 0;
};

class testMsgHandler : public rowMsgHandler {
public:
    testMsgHandler(traceLevel* level, ErrTrcLog* log, const testHandlerSpec& spec)
        : rowMsgHandler(level, log,
                        {spec.id, spec.name, spec.requestBody, spec.responseBody, spec.extraResponse, spec.flags,
                         spec.needsData, spec.acceptsLonger}) {
        closesCore_ = spec.closesCore;
    }

    // Bytes 0xA0, 0xA1, ... of the request body.
    uint8_t* createMsgSpecific(uint8_t* body) override {
        for (int i = 0; i < reqBodySize_; ++i) body[i] = static_cast<uint8_t>(0xA0 + i);
        return body + reqBodySize_;
    }
    const uint8_t* printResponse(std::ostream& out, const uint8_t* body, int verbosity, uint32_t length) override {
        kept.emplace_back(body, body + length);
        if (verbosity > 2) out << " absorbed " << length << '\n';
        return body + length;
    }

    // Sizes that a test can force to 0.
    int requestSize() override { return zeroRequestSize ? 0 : eexMsgHndl_Base::requestSize(); }
    int responseSize() override { return zeroResponseSize ? 0 : eexMsgHndl_Base::responseSize(); }

    bool zeroRequestSize = false;
    bool zeroResponseSize = false;
    std::vector<std::vector<uint8_t>> kept;  // absorbed answer bodies
};

// Sends the state image after writing the values that the INIT request always carries.
class testInitHandler : public eexMsgHndl_Base {
public:
    testInitHandler(traceLevel* level, ErrTrcLog* log, eexStateData* state) : eexMsgHndl_Base(level, log), state_(state) {
        name_ = "EEXPX_CORE_MSG_INIT";
        msgId_ = 0x01010002;
        reqBodySize_ = static_cast<int>(eexImage::size);
        sendRecvFlags_ = 1;
    }
    uint8_t* createMsgSpecific(uint8_t* body) override {
        static const uint8_t fixed[14] = {0x00, 0x07, 0x04, 0x04, 0x00, 0x01, 0x03,
                                          0x00, 0x08, 0x01, 0x47, 0x47, 0x00, 0x01};
        storeHost32(state_->image + eexImage::analogSrcCfg, 4);
        memcpy(state_->image + eexImage::sisFixedBytes, fixed, sizeof fixed);
        memcpy(body, state_->image, eexImage::size);
        return body + eexImage::size;
    }

private:
    eexStateData* state_;
};

// The handlers the processor's tests register: INIT, the core error, and plain handlers of
// the ids the state items mark dirty, plus the digital audio type.
inline void registerTestHandlers(eexProc& processor, std::vector<testMsgHandler*>* plain = nullptr) {
    traceLevel* level = processor.traceLevelPointer();
    ErrTrcLog* log = processor.errorLog();
    processor.beginHandlerGroup("eexCORE...");
    processor.registerHandler(std::make_unique<testInitHandler>(level, log, processor.stateData()));
    processor.registerHandler(std::make_unique<msg_EEXPX_CORE_MSG_ERROR>(level, log));
    const testHandlerSpec specs[] = {
        {0x01010001, "EEXPX_CORE_MSG_STROBE", 4, 0, 1, true},
        {0x01010004, "EEXPX_CORE_MSG_ESTATE_UPDATE", 48, 0, 3},
        {0x01010005, "EEXPX_CORE_MSG_CLOSE", 4, 0, 1, false, false, true},
        {0x04010005, "EEXPX_MPS_MSG_AUDIO_DIG_PCM", 32, 0, 1, true, true},
        {0x04020005, "msg_EEXPX_MPS_MSG_CHANMODE", 8, 4, 3},
        {0x04020001, "EEXPX_MPS_MSG_SET_INFO", 8, 4, 3},
        {0x03010001, "EEXPX_SIS_MSG_ESTATE_UPDATE", 668, 0, 3},
        {0x03020002, "EEXPX_SIS_MSG_SET_STATION_INFO", 416, 8, 3},
        {0x03020004, "EEXPX_SIS_MSG_SET_PL_SCHEDULE", 196, 8, 3},
        {0x03020006, "EEXPX_SIS_MSG_SET_STATION_ALL_SERVICE_INFO", 432, 4, 3},
        {0x03020008, "EEXPX_SIS_MSG_STATUS", 4, 40, 3},
        {0x02020001, "EEXPX_SMX_MSG_STATUS", 4, 276, 3},
        {0x7F0100FF, "EEXPX_DUMMY_RESP_ID", 4, 0, 2},
    };
    for (const testHandlerSpec& spec : specs) {
        auto handler = std::make_unique<testMsgHandler>(level, log, spec);
        if (plain) plain->push_back(handler.get());
        processor.registerHandler(std::move(handler));
    }
}
