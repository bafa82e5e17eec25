// A message processor on the exporter's configuration (a master without queues) with the
// test handlers registered, a memory manager that can be stopped from growing, and an error
// log whose reports are recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <vector>

#include "config/videvi_config.h"
#include "coreIo.h"
#include "messageProcessor/eexProc.h"
#include "osAbstraction/byteOrder.h"
#include "recorders.h"
#include "services/errTrcLog.h"
#include "services/memManagerBase.h"
#include "testMsgHandlers.h"

// Hands out only the descriptors made while growing was allowed.
class limitedMemory : public memManagerBase {
public:
    int grantMemory(memDescriptor* descriptor, int32_t size) override {
        return growing ? memManagerBase::grantMemory(descriptor, size) : 0;
    }
    // Whether a descriptor of at least size bytes is free now (taken and given back).
    bool hasFree(int32_t size) {
        memDescriptor* d = nullptr;
        if (bufGetMinSize(&d, static_cast<uint32_t>(size)) != 0) return false;
        memDescRelease(&d);
        return true;
    }
    bool growing = true;
};

struct processorRig {
    // With the test handlers, or with the product's own (realHandlers).
    explicit processorRig(audioBypassHook* board = nullptr, bool realHandlers = false) {
        mem.memMgrSetLog(nullptr, &log);
        cfg.context().bind(generic_cfg::masterMode, &cfgLevel, &log);
        cfg.addAllConfigItems();
        if (!realHandlers) proc.setHandlerMaker([this](eexProc& p) { registerTestHandlers(p, &plain); });
        initErrors = proc.initEexProc({&cfg, nullptr, nullptr, nullptr, &log, &mem}, board, &level);
        cfg.changedItems().clear();  // every item counts as changed once defined
    }

    testMsgHandler* plainHandler(uint32_t id) const {
        for (testMsgHandler* h : plain) {
            if (h->msgId() == id) return h;
        }
        return nullptr;
    }
    // The error numbers reported so far.
    std::set<int> reported() const {
        std::set<int> numbers;
        for (const auto& e : sink.entries()) {
            const char* at = strstr(e.text.c_str(), "Err #");
            if (at) numbers.insert(atoi(at + 5));
        }
        return numbers;
    }
    // Writes the IO structure into the request's response descriptor.
    static void answer(memDescriptor* request, coreIoBuilder& reply) {
        const EEXPX_IO_t* io = reply.io();
        memcpy(request->partner->memDescData(), io, EEXPX_IO_HDR_SIZE + io->bLen);
    }
    // Builds INIT and lets its answer bring the core handle 1; both descriptors go back.
    void giveHandle() {
        memDescriptor* request = nullptr;
        ASSERT_EQ(proc.createRequestByType(0x01010002, &request, nullptr, 0, 0), 0);
        coreIoBuilder reply(1);
        answer(request, reply);
        request->status = 1;
        std::ostringstream quiet;
        proc.evaluateResponse(quiet, 0, 0, request, nullptr);
        mem.memDescReleasePair(&request);
    }

    traceLevel level{0};
    traceLevel cfgLevel{0};
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    videvi_config cfg;
    limitedMemory mem;
    eexProc proc;
    std::vector<testMsgHandler*> plain;
    int initErrors = -1;
};
