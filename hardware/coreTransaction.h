// The one request transaction between the main loop and the core library: the main
// loop submits a request descriptor (with its partner for the answer), the core library
// queues it to the core and ends it, and the main loop polls the status and takes the
// request back. Everything but the status word runs on the main thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "services/timeStamp.h"

class ErrTrcLog;
class memDescriptor;

// Transaction status words.
enum : int {
    TX_PASS = 1,
    TX_FAILURE = 2,
    TX_TIMEOUT = 3,
    TX_BAD_CRC = 4,
    TX_RESET = 5,
    TX_EMPTY = 6,
    TX_IDLE = 200,
    TX_IN_PROCESS = 202,
    TX_NEW_COMMAND = 203,
};

class coreTransaction {
public:
    coreTransaction() = default;
    coreTransaction(const coreTransaction&) = delete;
    coreTransaction& operator=(const coreTransaction&) = delete;

    // Error log of the reports below; without one they go to standard output.
    ErrTrcLog* log = nullptr;

    // Idle, with no request.
    void initTransaction();

    // 1 while a request is in process (nothing changes); otherwise records the request
    // and its partner (a request still waiting is replaced), status 203, timer started: 0.
    int eexSubmitRequest(memDescriptor* request);
    // The status; a new one is also copied into both descriptors unless they have been
    // handed out again since the submission (reported, 16003 and 16004).
    int eexMsgProcessStatus();
    bool eexRequestDone();
    // The request of the finished transaction; null without one (16005) or when it has
    // been handed out again (16006).
    memDescriptor* ioGetEex();
    // Microseconds since the submission while the request waits or is in process, else 0.
    int64_t eexElapsed();

    // The core library's side.
    int txStatusNow();
    void setTxStatus(int status);
    // The request and the response buffers with their sizes, or null when there is no
    // descriptor or it has been handed out again since the submission.
    const uint8_t* requestArea(uint32_t* size) const;
    uint8_t* responseArea(uint32_t* size) const;

private:
    // Writes the status into the descriptor while it holds the grant it had at the
    // submission; else reports the error number with the descriptor's role.
    void copyStatus(memDescriptor* descriptor, uint32_t grant, int status, int errorNumber, const char* role) const;

    timeStamp txStart_{};  // the submission
    memDescriptor* requestDesc_ = nullptr;
    memDescriptor* responseDesc_ = nullptr;
    uint32_t requestGrant_ = 0;
    uint32_t responseGrant_ = 0;
    uint8_t* requestData_ = nullptr;
    uint8_t* responseData_ = nullptr;
    std::mutex txMutex_;  // guards txStatus_
    int txStatus_ = TX_IDLE;
    int lastStatus_ = TX_PASS;  // the status last copied into the descriptors
};
