// The main loop's core request pump: one request at a time from the message processor's
// changed messages and the queued requests to the core transaction, an empty follow-up
// after every answer that carried messages, and the evaluation of finished answers. Also
// the exciter queue, which the evaluation fills and the loop empties.
#pragma once

#include <cstdint>
#include <deque>

#include "services/trace.h"

class ErrTrcLog;
class coreTransaction;
class eexProc;
class memDescriptor;
class memManagerBase;

using descriptorQueue = std::deque<memDescriptor*>;

class requestPump {
public:
    static constexpr int32_t consoleOwner = 2;  // owner id of the console's requests
    static constexpr int32_t followUpResponseSize = 50000;

    struct queues {
        descriptorQueue& coreRequests;  // coreRequestQueue
        descriptorQueue& console;       // qConsoleMDs
        descriptorQueue& exciterOut;    // exciterOutQueue
    };

    // mainTrace: the main module's level; processorTrace: the message processor's row.
    requestPump(eexProc& processor, coreTransaction& transaction, memManagerBase& memory, queues lists,
                traceLevel* mainTrace, traceLevel* processorTrace, ErrTrcLog* log);

    // Loop step 4: takes a finished request and queues its follow-up. 0, or 10023 (already
    // reported) when the follow-up could not be made: the process ends with status 1.
    int collect();
    // Loop step 5: submits the next request when none is in flight.
    void submit();
    // Loop step 6: evaluates the request taken by collect, unless it is the console's.
    void evaluate(int requestLevel, int responseLevel);
    // Loop step 11: takes the front descriptor off the exciter queue and releases it; the
    // core library's routing is the exciter path, so nothing is sent from here.
    void dropExciterDescriptor();

private:
    eexProc& processor_;
    coreTransaction& transaction_;
    memManagerBase& memory_;
    queues lists_;
    traceLevel* mainTrace_;
    traceLevel* processorTrace_;
    ErrTrcLog* log_;
    bool inFlight_ = false;
    memDescriptor* finished_ = nullptr;
    uint32_t discarded_ = 0;
};
