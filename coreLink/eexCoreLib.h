// The core library: the core runs on a thread of its own between an input queue, which
// every part of the exporter fills, and an output queue, which the main thread's routing
// empties towards the links; the routing also carries the one request transaction.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "coreLink/eexCore.h"
#include "coreLink/eexMsgQueue.h"
#include "radioCore/eexpx.h"
#include "osAbstraction/osaMutex.h"
#include "osAbstraction/osaThread.h"
#include "services/faultEpisode.h"
#include "services/wakeSignal.h"

class hdpPacket;

// The core's entry: 1 success, 2 failure; the output area holds EEXPX_MAX_IO_BYTES.
using coreEntry = std::function<int(EEXPX_IO_t* in, EEXPX_IO_t* out)>;

class eexCoreLib : public eexCore {
public:
    static constexpr uint32_t queueCapacity = 520000;  // bytes of records in each queue
    static constexpr int64_t passSleepUs = 500;        // between two passes of the core thread
    // A message that one module of the core leaves for another moves at least one module
    // a call; after this many calls without input or output nothing is left in flight,
    // and the thread waits for the next input record.
    static constexpr int idleCallsBeforeWait = EEXPX_NUM_STEPS + 1;

    // entry: the core (eexpx_process), or a stand-in.
    explicit eexCoreLib(coreEntry entry = nullptr);
    ~eexCoreLib() override;

    // Stores the collaborators, makes the queues and the output area, has the core's notices
    // (what it cannot put on air) reach the error log, and starts the core thread: 0, or -1
    // when it could not be started.
    int32_t init(exporterPciInterface* pci, videvi_config* config, coreOutputLinks* links, exporterAbstractLib* eexIO,
                 ErrTrcLog* log, traceLevel* level) override;
    // From any thread.
    int32_t putInputMsg(const EEXPX_MSG_t* record, bool lock) override;
    // Once per pass of the main loop: offers a held exciter packet again, routes the core's
    // output until the exciter's queue refuses a packet, ends the transaction once the core
    // has answered it, and queues a newly submitted request.
    void service() override;
    // Stops the core thread first; then deletes the queues and the output area.
    void releaseQueues() override;
    int32_t getCoreHandle() override;

    // Asks the core thread to stop and waits for it to end.
    void stopCoreThread();
    // The core thread's loop; returns once a stop is asked for.
    void ioService();

private:
    // Which core call answers the request in process. Shared by the core thread and the
    // routing under the mutex; records are numbered from 1 as they enter each queue.
    struct answerTracking {
        uint64_t inputPut = 0;
        uint64_t inputTaken = 0;
        uint64_t outputPut = 0;
        uint64_t requestLast = 0;     // inputPut once the request's records were queued
        bool requestWaiting = false;  // no core call has taken it up yet
        bool answered = false;        // the call that took it up has returned
        uint64_t answerFirst = 0;     // its output records are answerFirst+1 .. answerEnd
        uint64_t answerEnd = 0;
    };

    // The CL header's message id, 0 for a record too short to hold one.
    static uint32_t messageId(const EEXPX_MSG_t* record);
    // The output-to word of the record the core thread puts into the output queue when an
    // INIT opened the core, between the old core's output and the new one's; its body is
    // the opening's generation. The core's own words are 0 to 7.
    static constexpr uint32_t coreOpenedMark = 0xFFFFFFFFu;
    // Core thread, under the mutex: puts the mark of the latest opening that is not in
    // the output queue yet; false while the queue has no room for it.
    bool putOpenedMark();

    // Core thread. True when the pass took an input record or the core emitted output.
    bool corePass();
    // Under the mutex, for a core call about to be made: whether it takes up the request.
    bool claimRequest();
    // A failed call: reported with the input queue's status, except that the calls refused
    // while the core has no instance are one episode, ended when an INIT opens it.
    void reportFailedCall(int result, bool withoutInstance);
    // Wakes the core thread when the put succeeded; passes the result on.
    int32_t wakeCoreIfPut(int32_t result);
    EEXPX_IO_t* outputArea() { return reinterpret_cast<EEXPX_IO_t*>(outputWords_.get()); }

    // Routing, main thread.
    bool retryHeldExciterPacket();  // true when no packet stays held
    void routeOutputs();
    bool routeRecord(const EEXPX_MSG_t* record);  // false when the exciter's queue refused
    bool forward(const EEXPX_MSG_t* record);      // the same
    int32_t offer(uint32_t outputTo, hdpPacket* packet);
    void exporterMessage(const EEXPX_MSG_t* record);
    void takeAnswer(const EEXPX_MSG_t* record);
    void endTransactionIfAnswered();
    void queueRequest();

    coreEntry entry_;
    threadObject thread_{};
    bool threadRunning_ = false;
    std::atomic<bool> stopRequested_{false};
    wakeSignal inputWake_;  // given by every record put into the input queue, and at stop
    mutexObject mutex_{};
    bool mutexCreated_ = false;
    std::unique_ptr<eexMsgQueue> inputQueue_;
    std::unique_ptr<eexMsgQueue> outputQueue_;
    std::unique_ptr<uint32_t[]> outputWords_;  // the core's output IO structure, core thread only

    answerTracking tracking_;  // under mutex_
    int32_t threadHandle_ = 0;  // the core thread's own copy of the handle
    uint32_t openings_ = 0;     // the core thread's: INITs that opened the core
    bool markPending_ = false;  // the last opening's mark is not in the output queue yet
    // Input refused while the core has no instance (closed, or not yet opened by an INIT).
    faultEpisode notOpen_{"core not open"};
    EEXPX_IO_t emptyInput_{};   // the input of a pass without a record

    // Routing state, main thread only. An exciter packet that its queue refused waits here,
    // and the core's later output behind it, so that the exciter gets its packets in order.
    hdpPacket* heldExciter_ = nullptr;
    uint64_t outputTaken_ = 0;
    uint32_t routedGeneration_ = 0;  // the opening whose output the routing passes on
    uint32_t responseCount_ = 0;  // answer records copied into the response
    uint32_t responseBytes_ = 0;
};

// Start function of the core thread; the argument is the eexCoreLib.
void* eexCoreThread(void* argument);
