// The core request pump of the main loop.
#include "qmMn/requestPump.h"

#include <iostream>

#include "hardware/coreTransaction.h"
#include "messageProcessor/eexProc.h"
#include "services/errTrcLog.h"
#include "services/memDescriptor.h"
#include "services/memManagerBase.h"

namespace {
constexpr const char* sourceName = "qmMn";
}  // namespace

// The queues structure holds references, so the copy in lists_ still works on the caller's three
// queues. Everything passed in must outlive the pump.
requestPump::requestPump(eexProc& processor, coreTransaction& transaction, memManagerBase& memory, queues lists,
                         traceLevel* mainTrace, traceLevel* processorTrace, ErrTrcLog* log)
    : processor_(processor),
      transaction_(transaction),
      memory_(memory),
      lists_(lists),
      mainTrace_(mainTrace),
      processorTrace_(processorTrace),
      log_(log) {}

// Does nothing until the submitted request is done. It then keeps it in finished_ for evaluate and
// frees the pump for submit, so the loop must call the three in that order.
int requestPump::collect() {
    if (!inFlight_ || !transaction_.eexRequestDone()) return 0;
    QM_TRACE(processorTrace_, 4, "processed data receive\n");
    finished_ = transaction_.ioGetEex();
    if (finished_) {
        QM_TRACE(processorTrace_, 4, "md ID: req=%i resp=%i\n", static_cast<int>(finished_->memDescGetId()),
                 finished_->partner ? static_cast<int>(finished_->partner->memDescGetId()) : 0);
        // An answer that carried messages may be followed by more, so an empty request is queued
        // to fetch them.
        if (processor_.numRespMsgs(finished_) != 0) {
            QM_TRACE(processorTrace_, 6, "Creating dummy request\n");
            memDescriptor* followUp = nullptr;
            if (processor_.createEmptyRequest(&followUp, followUpResponseSize) != 0 || !followUp) {
                QM_REPORT(log_, 3, 10023, sourceName, "Could not create 'EmptyRequest' memory descriptor");
                return 10023;
            }
            QM_TRACE(processorTrace_, 4, "new md ID: req=%i resp=%i\n", static_cast<int>(followUp->memDescGetId()),
                     followUp->partner ? static_cast<int>(followUp->partner->memDescGetId()) : 0);
            // The follow-up inherits the owner, so the answer to a console request's follow-up is
            // again left to the console. Such a descriptor sits in both the console queue and the
            // request queue.
            followUp->ownerID = finished_->ownerID;
            if (followUp->ownerID == consoleOwner) lists_.console.push_back(followUp);
            // Placed at the front, it goes out ahead of requests already waiting; only changed
            // messages still come before it in submit.
            lists_.coreRequests.push_front(followUp);
        }
    }
    inFlight_ = false;
    return 0;
}

// Changed messages have priority: the queue is looked at only when the processor's dirty list is
// empty. A handler or request that cannot be obtained leaves request null, and the call ends
// without a submission.
void requestPump::submit() {
    if (inFlight_) return;
    memDescriptor* request = nullptr;
    if (processor_.dirtyListCount() != 0) {
        QM_TRACE(mainTrace_, 5, "dirtyMessagesExist()\n");
        if (eexMsgHndl_Base* handler = processor_.nextDirtyHandler()) {
            QM_TRACE(processorTrace_, 1, "Initiating send for 'dirty' msg (%s)\n", handler->msgHandlerNameString().c_str());
            processor_.createRequest(handler, &request, nullptr, 0, 0);
        }
    } else if (!lists_.coreRequests.empty()) {
        QM_TRACE(processorTrace_, 4, "digital in activity\n");
        request = lists_.coreRequests.front();
        lists_.coreRequests.pop_front();
    }
    if (!request) return;
    // A request needs a partner to receive its response; one without is printed and not submitted.
    if (!request->partner) {
        QM_TRACE(mainTrace_, -1, "Request encountered without response mate\n");
        request->memDescPrint(std::cout);
        return;
    }
    inFlight_ = true;
    request->name = "solvanta processing";
    if (transaction_.eexSubmitRequest(request) != 0)
        QM_REPORT(log_, 3, 10028, sourceName, "Attempt to submit multiple messages for processing");
}

void requestPump::evaluate(int requestLevel, int responseLevel) {
    if (!finished_) return;
    // Console requests are neither evaluated nor released here; the pump just forgets its pointer
    // below.
    if (finished_->ownerID != consoleOwner) {
        const int destination = processor_.evaluateResponse(std::cout, requestLevel, responseLevel, finished_,
                                                            &lists_.exciterOut);
        // For destination 2 the response now waits in the exciter queue, so only the request is
        // released and dropExciterDescriptor frees the response later. For any other destination
        // nobody else holds the response, and both go.
        if (destination == 2) {
            QM_TRACE(processorTrace_, 0, "Have msg for EXCITER..............\n");
            if (finished_->partner) finished_->partner->name = "digital out queue";
            memory_.memDescRelease(&finished_);
        } else {
            ++discarded_;
            QM_TRACE(processorTrace_, 0, "Throw away msg %u dest = %X\n", discarded_, static_cast<unsigned>(destination));
            memory_.memDescReleasePair(&finished_);
        }
    }
    // Clearing the pointer makes a second call before the next collect do nothing.
    finished_ = nullptr;
}

// Releases at most one descriptor per call; an empty queue is left alone.
void requestPump::dropExciterDescriptor() {
    if (lists_.exciterOut.empty()) return;
    memDescriptor* descriptor = lists_.exciterOut.front();
    lists_.exciterOut.pop_front();
    memory_.memDescRelease(&descriptor);
}
