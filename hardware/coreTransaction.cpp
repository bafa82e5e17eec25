// The request transaction of the card object: submission, status with its copy into
// the descriptors, the finished request, and the time in process on the injected clock.
#include "hardware/coreTransaction.h"

#include "services/errTrcLog.h"
#include "services/memDescriptor.h"

namespace {

// Carries one request at a time through its states, with polling as the motor: the other side
// changes only the status word, and the next eexMsgProcessStatus on the main thread passes the
// change on to the descriptors. Submission, the done test and the elapsed time all go through that
// poll. Each descriptor's grant is recorded at the submission and compared before the descriptor
// is written or its buffer handed out, since the descriptor may have found a new holder by then.
constexpr const char* sourceName = "exporterAbstractLib";

// The buffer recorded at the submission while its descriptor still holds that grant.
uint8_t* grantedArea(const memDescriptor* descriptor, uint32_t grant, uint8_t* data, uint32_t* size) {
    if (!descriptor || !data || descriptor->memDescGetGrant() != grant) {
        *size = 0;
        return nullptr;
    }
    *size = descriptor->memDescSize();
    return data;
}

}  // namespace

void coreTransaction::copyStatus(memDescriptor* descriptor, uint32_t grant, int status, int errorNumber,
                                 const char* role) const {
    if (!descriptor) return;
    // With another grant the status field belongs to the new holder's message, so it is left alone
    // and the loss is only reported.
    if (descriptor->memDescGetGrant() == grant) {
        descriptor->status = status;
        return;
    }
    reportError(log, 4, errorNumber, sourceName, "eexMsgProcessStatus", __LINE__,
                "%s memDescriptor (id %i) has been re-assigned", role, descriptor->memDescGetId());
}

void coreTransaction::initTransaction() {
    std::lock_guard<std::mutex> hold(txMutex_);
    requestData_ = responseData_ = nullptr;
    requestDesc_ = responseDesc_ = nullptr;
    // lastStatus_ is not reset. The next poll may therefore see 200 as a new status, but
    // copyStatus returns at once for the null descriptors.
    txStatus_ = TX_IDLE;
}

int coreTransaction::eexSubmitRequest(memDescriptor* request) {
    // This poll also delivers a final status nobody has asked for yet to the old descriptors,
    // before they are replaced below.
    if (eexMsgProcessStatus() == TX_IN_PROCESS) return 1;
    {
        std::lock_guard<std::mutex> hold(txMutex_);
        requestDesc_ = request;
        requestData_ = request->memDescData();
        requestGrant_ = request->memDescGetGrant();
        responseDesc_ = request->partner;
        responseData_ = responseDesc_ ? responseDesc_->memDescData() : nullptr;
        responseGrant_ = responseDesc_ ? responseDesc_->memDescGetGrant() : 0;
        // Both are set together because the descriptors get 203 directly below, which spares the
        // next poll a copy. The lock covers the fields too, so whoever reads 203 through
        // txStatusNow finds the request already recorded.
        lastStatus_ = txStatus_ = TX_NEW_COMMAND;
        request->status = TX_NEW_COMMAND;
        if (responseDesc_) responseDesc_->status = TX_NEW_COMMAND;
    }
    txStart_ = timeStampNow();
    return 0;
}

int coreTransaction::eexMsgProcessStatus() {
    const int status = txStatusNow();
    // Descriptors are written only on a change. A status that comes and goes between two polls is
    // not copied: 202 followed by 1 arrives as 1 alone.
    if (status == lastStatus_) return status;
    lastStatus_ = status;
    copyStatus(requestDesc_, requestGrant_, status, 16003, "Request");
    copyStatus(responseDesc_, responseGrant_, status, 16004, "Response");
    return status;
}

bool coreTransaction::eexRequestDone() {
    const int status = eexMsgProcessStatus();
    // Idle counts as done too, so true does not prove that there is a request to take back.
    return status != TX_IN_PROCESS && status != TX_NEW_COMMAND;
}

memDescriptor* coreTransaction::ioGetEex() {
    if (!requestDesc_) {
        QM_REPORT(log, 3, 16005, sourceName, "No request memory descriptor available");
        return nullptr;
    }
    // The status is not looked at here; a caller who wants a finished request asks eexRequestDone
    // first.
    if (requestDesc_->memDescGetGrant() == requestGrant_) return requestDesc_;
    QM_REPORT(log, 3, 16006, sourceName,
              "Descriptor #%i for response buffer has been re-assigned.  Prev val:%i  Current:%i",
              requestDesc_->memDescGetId(), static_cast<int>(requestGrant_),
              static_cast<int>(requestDesc_->memDescGetGrant()));
    return nullptr;
}

int64_t coreTransaction::eexElapsed() {
    // Counted while waiting too, so that a request the core library never takes up
    // still runs into the caller's time limit.
    const int status = eexMsgProcessStatus();
    // An ended transaction gives 0, so a time limit must be tested while the request is still
    // open.
    if (status != TX_IN_PROCESS && status != TX_NEW_COMMAND) return 0;
    return elapsedUs(&txStart_);
}

int coreTransaction::txStatusNow() {
    std::lock_guard<std::mutex> hold(txMutex_);
    return txStatus_;
}

void coreTransaction::setTxStatus(int status) {
    std::lock_guard<std::mutex> hold(txMutex_);
    // Only the word changes here; the descriptors follow at the main loop's next poll.
    txStatus_ = status;
}

const uint8_t* coreTransaction::requestArea(uint32_t* size) const {
    return grantedArea(requestDesc_, requestGrant_, requestData_, size);
}

uint8_t* coreTransaction::responseArea(uint32_t* size) const {
    return grantedArea(responseDesc_, responseGrant_, responseData_, size);
}
