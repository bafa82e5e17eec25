// The core library's routing on the main thread: every output record of the core goes by
// its output-to word into a link packet on a send queue, to the exporter itself, or
// nowhere; the request transaction is queued to the core and ended with its answer.
#include <cstdio>
#include <cstring>

#include "osAbstraction/byteOrder.h"
#include "hardware/cardReport.h"
#include "hardware/exporterAbstractLib.h"
#include "coreLink/coreOutputLinks.h"
#include "coreLink/eexCoreLib.h"
#include "services/errTrcLog.h"

namespace {

constexpr const char* sourceName = "qmEexCoreLib";
constexpr uint32_t smxStateUpdateId = 0x02010003;
constexpr uint32_t smxStatusId = 0x02020001;
constexpr uint32_t sisSetScheduleId = 0x03020004;
constexpr uint32_t clHeaderBytes = 12;
constexpr const char* exciterRefusedText = "Could not send Exciter link packet (%d)\n";

const uint8_t* recordBytes(const EEXPX_MSG_t* record) { return reinterpret_cast<const uint8_t*>(record); }

}  // namespace

// The id is the second word of the CL header, big-endian, right behind the record header. A
// message of 11 bytes or fewer gives 0, so that nothing past the record's end is read.
uint32_t eexCoreLib::messageId(const EEXPX_MSG_t* record) {
    return record->msgLen >= clHeaderBytes ? loadBe32(recordBytes(record) + EEXPX_MSG_HDR_SIZE + 4) : 0;
}

// The held packet goes first. While it stays held no output record is taken and no transaction is
// ended, so the core's later output waits in the output queue. A new request is still passed to
// the core in that state.
void eexCoreLib::service() {
    if (!inputQueue_ || !outputQueue_) return;
    if (retryHeldExciterPacket()) routeOutputs();
    if (eexIO_ && eexIO_->txStatusNow() == TX_NEW_COMMAND) queueRequest();
}

// Returns the link queue's own result, 0 when it took the packet. The default branch serves
// EEXPX_TO_RCC, the one remaining word that routeRecord sends through forward.
int32_t eexCoreLib::offer(uint32_t outputTo, hdpPacket* packet) {
    switch (outputTo) {
        case EEXPX_TO_EXCITER: return links_->queueE2xPacket(packet);
        case EEXPX_TO_IMPORTER_DATA: return links_->queueImporterData(packet);
        case EEXPX_TO_IMPORTER_ADMIN: return links_->queueAdminCoreResponse(packet);
        case EEXPX_TO_EAS: return links_->queueEasResponse(packet);
        default: return links_->queueRccResponse(packet);
    }
}

bool eexCoreLib::retryHeldExciterPacket() {
    if (!heldExciter_) return true;
    if (links_->queueE2xPacket(heldExciter_) == 0) {
        heldExciter_ = nullptr;
        return true;
    }
    printf(exciterRefusedText, -1);
    return false;
}

// Takes one record per turn and holds the mutex just for the taking, so the core thread can go on
// putting output while a record is routed. The record is read in place and stays valid until
// releaseGot.
void eexCoreLib::routeOutputs() {
    for (;;) {
        EEXPX_IO_t* batch = nullptr;
        bool answer = false;
        {
            osaMutexGuard hold(mutex_);
            batch = outputQueue_->getMsgs(1, false);
            if (batch) {
                // outputTaken_ counts opening marks too, as tracking_.outputPut does, so both
                // number the same records. With answerFirst 7 and answerEnd 10, records 8, 9 and
                // 10 are the answer.
                const uint64_t number = ++outputTaken_;
                answer = tracking_.answered && number > tracking_.answerFirst && number <= tracking_.answerEnd;
            }
        }
        if (!batch) break;
        const auto* record = reinterpret_cast<const EEXPX_MSG_t*>(eexpxMessages(batch));
        bool routing = true;
        // Tested before the answer range, because the mark of an INIT that came as a request has a
        // number inside that range. It sets the generation and is not copied into the response.
        if (record->outputTo == coreOpenedMark) {
            // The output after it is the new core's.
            if (record->msgLen >= sizeof routedGeneration_)
                memcpy(&routedGeneration_, recordBytes(record) + EEXPX_MSG_HDR_SIZE, sizeof routedGeneration_);
        } else if (answer && record->outputTo == EEXPX_TO_EXPORTER && eexIO_ &&
            eexIO_->txStatusNow() == TX_IN_PROCESS) {
            takeAnswer(record);
        } else {
            routing = routeRecord(record);
        }
        // Also released when the exciter refused: what waits then is the packet in heldExciter_,
        // so the record is not routed a second time.
        outputQueue_->releaseGot(true);
        if (!routing) break;
    }
    // Also reached after a refusal. If record 9 of an answer 8 to 10 was refused, outputTaken_ is
    // 9 and the transaction stays open until record 10 has been routed.
    endTransactionIfAnswered();
}

// False can come from forward alone. Records with an unknown word are printed and dropped with
// true, so that they do not stop the routing.
bool eexCoreLib::routeRecord(const EEXPX_MSG_t* record) {
    switch (record->outputTo) {
        case EEXPX_TO_EXCITER:
        case EEXPX_TO_IMPORTER_DATA:
        case EEXPX_TO_IMPORTER_ADMIN:
            return forward(record);
        case EEXPX_TO_EAS:
        case EEXPX_TO_RCC:
            QM_TRACE(traceLevel_, 0, "EAS/RCC Response\n");
            return forward(record);
        case EEXPX_TO_EXPORTER:
            exporterMessage(record);
            return true;
        default:
            printf("Unknown OutputTo: %08x with message ID %08x\n", record->outputTo, messageId(record));
            return true;
    }
}

// Only the exciter's packets wait for their queue: they must reach the exciter in order,
// and nothing else may keep them waiting.
bool eexCoreLib::forward(const EEXPX_MSG_t* record) {
    if (!links_) return true;
    hdpPacket* packet = links_->getFreeHdpPacket(true);
    if (!packet) return true;  // an empty pool drops the message
    const int32_t built =
        links_->populateFromBufferCl(packet, recordBytes(record) + EEXPX_MSG_HDR_SIZE, record->msgLen);
    if (built != 0) {
        printf("Invalid HDP packet (%d)\n", built);
        links_->returnHdpPacket(packet, true);
        return true;
    }
    // Stamped before the offer, so a packet that ends up held keeps the generation it was built
    // under, whenever it is sent.
    links_->setCoreGeneration(packet, routedGeneration_);
    if (offer(record->outputTo, packet) == 0) return true;
    if (record->outputTo != EEXPX_TO_EXCITER) {
        links_->dropRefused(packet, record->outputTo);
        return true;
    }
    printf(exciterRefusedText, -1);
    // One slot is enough: false ends the loop in routeOutputs, and service does not route again
    // until this packet has been accepted.
    heldExciter_ = packet;
    return false;
}

void eexCoreLib::exporterMessage(const EEXPX_MSG_t* record) {
    const uint32_t id = messageId(record);
    if (id == smxStateUpdateId) {
        handleSmxUpdate(record);
    } else if (id != smxStatusId) {
        QM_TRACE(traceLevel_, 0, "Invalid EEXPX_TO_EXPORTER message of 0x%08x\n", id);
    }
}

// Appends the record behind the space kept for the IO header, which endTransactionIfAnswered fills
// in later. With 40 bytes stored and a padded size of 24, the area must hold 12 + 40 + 24 = 76
// bytes. A record that does not fit is reported and left out of both counters, so the header
// describes just what was stored.
void eexCoreLib::takeAnswer(const EEXPX_MSG_t* record) {
    const uint32_t id = messageId(record);
    if (id == sisSetScheduleId) QM_TRACE(traceLevel_, 0, "EEXPX_SIS_MSG_SET_PL_SCHEDULE_ID:\n");
    uint32_t size = 0;
    uint8_t* response = eexIO_->responseArea(&size);
    const uint64_t used = EEXPX_MSG_HDR_SIZE + uint64_t{record->msgLen};
    const uint64_t padded = eexpxPaddedSize(record->msgLen);
    if (response && EEXPX_IO_HDR_SIZE + uint64_t{responseBytes_} + padded <= size) {
        uint8_t* to = response + EEXPX_IO_HDR_SIZE + responseBytes_;
        memcpy(to, record, used);
        memset(to + used, 0, padded - used);
        responseBytes_ += static_cast<uint32_t>(padded);
        ++responseCount_;
    } else {
        reportErrorIn(sourceName, "service", __LINE__,
                      "No room for answer 0x%08x of %u bytes in the response (%u bytes)\n", id,
                      static_cast<unsigned>(padded), static_cast<unsigned>(size));
    }
    // Answer records bypass exporterMessage, so a state update among them has to be handed to the
    // exporter here as well.
    if (id == smxStateUpdateId) handleSmxUpdate(record);
}

// The transaction ends once the answering call has returned and its last record has been taken. A
// call without output leaves answerEnd equal to answerFirst, so the end then waits just for the
// output queued before it.
void eexCoreLib::endTransactionIfAnswered() {
    if (!eexIO_ || eexIO_->txStatusNow() != TX_IN_PROCESS) return;
    int32_t handle = 0;
    {
        osaMutexGuard hold(mutex_);
        if (!tracking_.answered || outputTaken_ < tracking_.answerEnd) return;
        handle = coreHandle_;
    }
    uint32_t size = 0;
    uint8_t* response = eexIO_->responseArea(&size);
    if (response && size >= EEXPX_IO_HDR_SIZE) {
        storeHost32(response, responseCount_);
        storeHost32(response + 4, responseBytes_);
        storeHost32(response + 8, static_cast<uint32_t>(handle));
    }
    // Set last, after the header is stored, so that the response is complete when the status
    // changes.
    eexIO_->setTxStatus(TX_PASS);
}

void eexCoreLib::queueRequest() {
    uint32_t size = 0;
    const uint8_t* area = eexIO_->requestArea(&size);
    // An area too short for an IO header counts as a request of no records.
    const auto* request = size >= EEXPX_IO_HDR_SIZE ? reinterpret_cast<const EEXPX_IO_t*>(area) : nullptr;
    const uint32_t expected = request ? request->numMsg : 0;
    int32_t written = 0;
    {
        // The records and their tracking change under one lock. Otherwise the core thread could
        // take the last record before requestWaiting is set, and a later call would be recorded as
        // the answering one. With inputPut at 20 and three records stored, requestLast is 23, and
        // the call that finds record 23 taken claims the request.
        osaMutexGuard hold(mutex_);
        // Records claimed beyond the descriptor are not read.
        if (request && uint64_t{request->bLen} + EEXPX_IO_HDR_SIZE <= size) {
            written = inputQueue_->putIoMsgs(request, false);
        }
        tracking_.inputPut += static_cast<uint64_t>(written);
        tracking_.requestLast = tracking_.inputPut;
        tracking_.requestWaiting = true;
        tracking_.answered = false;
    }
    // Even a request of no records is answered by the core's next call.
    inputWake_.notify();
    // takeAnswer appends at responseBytes_, so both counters must be back at zero before the
    // status allows answers to be collected.
    responseCount_ = responseBytes_ = 0;
    if (static_cast<uint32_t>(written) < expected) {
        cardError(sourceName, "service", "Not all messages written to msg queue FIFO (%d exp: %d)\n", written,
                  static_cast<int>(expected));
    }
    eexIO_->setTxStatus(TX_IN_PROCESS);
}
