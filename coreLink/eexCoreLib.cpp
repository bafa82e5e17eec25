// The core library's set-up, its input side and the core thread: one record per pass
// into the core, everything the core emits into the output queue, the handle adopted
// from the empty answer to INIT.
#include "coreLink/eexCoreLib.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "radioCore/coreHost.h"
#include "radioCore/eexpx.h"
#include "hardware/cardReport.h"
#include "services/clock.h"
#include "services/errTrcLog.h"

namespace {

constexpr const char* sourceName = "qmEexCoreLib";
constexpr int32_t inputStatusBytes = 4096;
constexpr int32_t outputStatusBytes = 4095;

// What the core cannot put on air reaches the error log, in the module's own name.
void reportCoreNotice(const char* source, const char* function, int line, const char* text) {
    reportErrorIn(source, function, line, "%s\n", text);
}

}  // namespace

eexCoreLib::eexCoreLib(coreEntry entry) : entry_(entry ? std::move(entry) : coreEntry(eexpx_process)) {}

eexCoreLib::~eexCoreLib() {
    releaseQueues();
    if (mutexCreated_) osaDeleteMutex(&mutex_);
}

int32_t eexCoreLib::init(exporterPciInterface* pci, videvi_config* config, coreOutputLinks* links,
                         exporterAbstractLib* eexIO, ErrTrcLog* log, traceLevel* level) {
    eexCore::init(pci, config, links, eexIO, log, level);
    // Without the mutex the queues could not be shared; the thread is then not started.
    mutexCreated_ = osaCreateMutex(&mutex_) == OSA_OK;
    if (!mutexCreated_) return -1;
    inputQueue_ = std::make_unique<eexMsgQueue>(queueCapacity, &mutex_);
    outputQueue_ = std::make_unique<eexMsgQueue>(queueCapacity, &mutex_);
    // The core's own bound, so that no output can run past the area.
    outputWords_.reset(new (std::nothrow) uint32_t[EEXPX_MAX_IO_BYTES / 4]);
    if (!outputWords_) return -1;
    stopRequested_ = false;
    setCoreNoticeSink(reportCoreNotice);
    thread_.threadFunc = eexCoreThread;
    thread_.arg = this;
    // Named so that a reader of /proc tells the core's thread from the main thread.
    thread_.name = "eexCoreThread";
    threadRunning_ = startThreadWaitingOn(&thread_, {&inputWake_}) == OSA_OK;
    if (!threadRunning_) cardError(sourceName, "init", "Unable to start the core thread: %s\n", strerror(errno));
    return threadRunning_ ? 0 : -1;
}

int32_t eexCoreLib::putInputMsg(const EEXPX_MSG_t* record, bool lock) {
    if (!inputQueue_) return -1;
    const auto put = [&] {
        const int32_t result = inputQueue_->putMsg(record, false);
        if (result == 0) ++tracking_.inputPut;
        return result;
    };
    if (!lock) return wakeCoreIfPut(put());
    osaMutexGuard hold(mutex_);
    return wakeCoreIfPut(put());
}

int32_t eexCoreLib::wakeCoreIfPut(int32_t result) {
    if (result == 0) inputWake_.notify();
    return result;
}

int32_t eexCoreLib::getCoreHandle() {
    if (!mutexCreated_) return coreHandle_;
    osaMutexGuard hold(mutex_);
    return coreHandle_;
}

void eexCoreLib::stopCoreThread() {
    stopRequested_ = true;
    inputWake_.notify();
    if (threadRunning_) osaDeleteThread(&thread_);
    threadRunning_ = false;
}

void eexCoreLib::releaseQueues() {
    stopCoreThread();
    inputQueue_.reset();
    outputQueue_.reset();
    outputWords_.reset();
}

void* eexCoreThread(void* argument) {
    if (!argument) {
        printf("no embedded exporter core object\n");
        return nullptr;
    }
    static_cast<eexCoreLib*>(argument)->ioService();
    return nullptr;
}

void eexCoreLib::ioService() {
    int idleCalls = 0;
    while (!stopRequested_.load(std::memory_order_relaxed)) {
        idleCalls = corePass() ? 0 : idleCalls + 1;
        if (idleCalls < idleCallsBeforeWait) {
            activeClock().sleepUs(passSleepUs);
        } else {
            activeClock().waitForWork(inputWake_, -1, passSleepUs);
        }
    }
}

void eexCoreLib::reportFailedCall(int result, bool withoutInstance) {
    if (withoutInstance) {
        char detail[96];
        snprintf(detail, sizeof detail, "input refused until an INIT opens it (eexpx_process() failed with code %d)",
                 result);
        if (!notOpen_.occurred(detail)) return;
    } else {
        cardError(sourceName, "ioService", "eexpx_process() failed with code %d\n", result);
    }
    char status[inputStatusBytes];
    inputQueue_->print(status, sizeof status, true);
    printf("%s", status);
}

bool eexCoreLib::putOpenedMark() {
    if (!markPending_) return true;
    struct {
        EEXPX_MSG_t header;
        uint32_t generation;
    } mark{{coreOpenedMark, sizeof(uint32_t)}, openings_};
    if (outputQueue_->putMsg(&mark.header, false) != 0) return false;
    ++tracking_.outputPut;
    markPending_ = false;
    return true;
}

bool eexCoreLib::claimRequest() {
    if (!tracking_.requestWaiting || tracking_.inputTaken < tracking_.requestLast) return false;
    tracking_.requestWaiting = false;
    return true;
}

bool eexCoreLib::corePass() {
    EEXPX_IO_t* in = nullptr;
    bool answering = false;
    {
        osaMutexGuard hold(mutex_);
        in = inputQueue_->getMsgs(1, false);
        if (in) ++tracking_.inputTaken;
        // The core is not called before its first message has arrived.
        if (in || threadHandle_ != 0) answering = claimRequest();
    }
    if (!in && threadHandle_ == 0) {
        inputQueue_->releaseGot(true);
        return false;
    }
    const bool tookInput = in != nullptr;
    // Once the core has obeyed a CLOSE its instance is gone: the handle is forgotten, so
    // that the core is not called again until a new INIT brings one.
    const bool closing = in && in->numMsg > 0 && messageId(reinterpret_cast<const EEXPX_MSG_t*>(in + 1)) == EEXPX_CORE_MSG_CLOSE;
    if (in) {
        QM_TRACE(traceLevel_, 4, "Input Message:\n");
        QM_TRACE(traceLevel_, 3, "Dispatching message:\n");
        coreMsgPrint(reinterpret_cast<const EEXPX_MSG_t*>(in + 1));
    } else {
        emptyInput_ = EEXPX_IO_t{0, 0, 0};
        in = &emptyInput_;
    }
    in->handle = static_cast<uint32_t>(threadHandle_);
    EEXPX_IO_t* out = outputArea();
    *out = EEXPX_IO_t{0, 0, 0};
    const int result = entry_(in, out);
    if (result != 1) reportFailedCall(result, threadHandle_ == 0);

    int32_t written = 0;
    bool opened = false;
    {
        osaMutexGuard hold(mutex_);
        const uint64_t before = tracking_.outputPut;
        // The new core's output never goes before the mark of its opening.
        const bool marked = putOpenedMark();
        if (marked && out->numMsg > 0 && out->bLen <= EEXPX_MAX_IO_BYTES - EEXPX_IO_HDR_SIZE) {
            written = outputQueue_->putIoMsgs(out, false);
            tracking_.outputPut += static_cast<uint64_t>(written);
        } else if (out->numMsg == 0 && coreHandle_ == 0) {
            // The core answers INIT with an empty output that carries the new handle.
            coreHandle_ = static_cast<int32_t>(out->handle);
            opened = coreHandle_ != 0;
            if (opened) {
                ++openings_;
                markPending_ = true;
                putOpenedMark();
            }
        }
        if (closing && result == 1) coreHandle_ = 0;
        if (answering) {
            tracking_.answered = true;
            tracking_.answerFirst = before;
            tracking_.answerEnd = tracking_.outputPut;
        }
        threadHandle_ = coreHandle_;
    }
    if (opened) notOpen_.cleared("opened by an INIT");
    if (static_cast<uint32_t>(written) < out->numMsg) {
        reportErrorIn(sourceName, "ioService", __LINE__, "Not all messages written to output EEX Msg Queue:\n");
        char status[outputStatusBytes];
        outputQueue_->print(status, sizeof status, true);
        printf("%s", status);
    }
    inputQueue_->releaseGot(true);
    if (written > 0) mainLoopWake().notify();
    return tookInput || out->numMsg > 0;
}
