// The exporter's flash service step: the start-up read of every area, then record
// writes with their readback, one flash operation per call and each under a time limit.
#include "config/qmFlashManager.h"

#include <cassert>
#include <iostream>

#include "config/serialFlashPort.h"
#include "osAbstraction/hexDump.h"
#include "services/errTrcLog.h"

namespace {

constexpr const char* sourceName = "qmFlashControl";
constexpr const char* serviceName = "flashService";
constexpr int reportLevel = 4;
constexpr int startupReadsBeforeGivingUp = 3;
constexpr int writeAttemptsBeforeGivingUp = 3;

// Time limits: a whole area read takes a second per 100000 bytes and 3 more; a write
// and its readback half a second per 768 KiB and 2 more.
float readLimitSeconds(uint32_t length) { return static_cast<float>(length / 100000 + 3); }
float writeLimitSeconds(uint32_t length) { return static_cast<float>(length / 786432) * 0.5f + 2.0f; }

}  // namespace

int qmFlashManager::qmFlashMgrInit(char first, char second, uint16_t number, serialFlashPort* cardObject,
                                   traceLevel* level, ErrTrcLog* log) {
    flashManagerSetup(first, second, number, level, log);
    card = cardObject;
    return 3;
}

void qmFlashManager::moveTo(transfer next) {
    assert(transferAllowed(transferState, next));
    transferState = next;
}

int qmFlashManager::flashService() {
    if (!workPending) return 3;
    if (!card) return 18;  // a process without a card cannot reach its flash
    switch (transferState) {
        case transfer::writing:
            return writeStep();
        case transfer::readingArea:
        case transfer::readingBack:
            return readStep();
        case transfer::idle:
            break;
    }
    QM_TRACE(pTraceLevel, 1, "Flash: starting new action\n");
    startNextTransfer();
    if (transferState == transfer::writing) return startFlashWriteOp();
    if (transferState == transfer::readingArea) {
        QM_TRACE(pTraceLevel, 2, "Starting read operation for %u bytes at flash address %08X.  Buffer address = %p\n",
                 transferLength, transferAddress, static_cast<void*>(readTarget));
        return 2;
    }
    return 3;
}

void qmFlashManager::startNextTransfer() {
    transferPosition = 0;
    if (startupReading) {
        for (const auto& candidate : areas) {
            if (candidate->scanned()) continue;
            current = candidate.get();
            readTarget = current->startAreaRead(&transferAddress, &transferLength);
            moveTo(transfer::readingArea);
            QM_TRACE(pTraceLevel, 1, "Starting read for %u bytes\n", transferLength);
            tmrStart(&transferTimer, readLimitSeconds(transferLength));
            return;
        }
        QM_TRACE(pTraceLevel, 1, "Flash area initialization complete\n");
        startupReading = false;
    }
    for (const auto& candidate : areas) {
        if (candidate->writeQueue().empty()) continue;
        current = candidate.get();
        writeSource = current->nextWriteRecord(&transferAddress, &transferLength);
        moveTo(transfer::writing);
        tmrStart(&transferTimer, writeLimitSeconds(transferLength));
        writeStepped = false;
        return;
    }
    workPending = false;
}

int qmFlashManager::startFlashWriteOp() {
    const int error = card->resetSerialFlash();
    if (error != 0) {
        // The transfer stays in the write state: the next call goes on writing and meets
        // the device's own error if the flash is still not ready.
        QM_TRACE(pTraceLevel, 0, "Error %i while starting flash write\n", error);
        return 18;
    }
    QM_TRACE(pTraceLevel, 2, "Starting write operation for %u bytes at flash address %08X.  Buffer address = %p\n",
             transferLength, transferAddress, static_cast<const void*>(writeSource));
    if (traceOn(pTraceLevel, 5)) {
        std::cout << "Sending this data....\n";
        hexDumpStream(std::cout, writeSource, static_cast<int>(transferLength));
        std::cout.flush();
    }
    return 1;
}

int qmFlashManager::writeStep() {
    // A write started by the call that ended the start-up read meets its first step only
    // after the rest of the process's start: its time limit counts from that step.
    if (!writeStepped) {
        tmrRestart(&transferTimer);
        writeStepped = true;
    }
    const uint32_t left = transferLength - transferPosition;
    QM_TRACE(pTraceLevel, 7, "Writing %u bytes to address %0X from flash location %0X\n", left, transferPosition,
             transferAddress + transferPosition);
    const int n = card->writeSerialFlash(transferAddress + transferPosition, writeSource + transferPosition, left);
    if (n > 0) {
        transferPosition += static_cast<uint32_t>(n);
        QM_TRACE(pTraceLevel, 5, "Write byte count = %u  elapsed time = %ims\n", transferPosition,
                 tmrElapsedMs(&transferTimer));
        return 1;
    }
    if (n == -1) {
        // The device has ended the write. The readback reads the same place and shares
        // the write's time limit.
        QM_TRACE(pTraceLevel, 2, "Write complete. Byte count = %u elapsed time = %ims, buffer Addr = %p\n",
                 transferPosition, tmrElapsedMs(&transferTimer), static_cast<const void*>(writeSource));
        if (readBackBuffer.size() < transferLength) readBackBuffer.resize(transferLength);
        transferPosition = 0;
        readTarget = readBackBuffer.data();
        moveTo(transfer::readingBack);
        return 2;
    }
    if (n < 0) {
        reportError(errLog, reportLevel, 27001, sourceName, serviceName, __LINE__,
                    "Error %i writing to flash. Addr=%X size=%u. Area=%s", n, transferAddress + transferPosition,
                    left, current->name().c_str());
        moveTo(transfer::idle);
        return 20;
    }
    if (!tmrExpired(&transferTimer)) return 1;  // busy, or a sector erase just issued
    reportError(errLog, reportLevel, 27002, sourceName, serviceName, __LINE__, "Transfer timeout for write operation");
    moveTo(transfer::idle);
    return current->writeAttempts() < writeAttemptsBeforeGivingUp ? 13 : 20;
}

int qmFlashManager::readStep() {
    const bool startupRead = transferState == transfer::readingArea;
    QM_TRACE(pTraceLevel, 7, "Reading %u bytes from address %0X into location %0X\n", transferLength - transferPosition,
             transferPosition, transferAddress + transferPosition);
    // A failed read moves nothing on: it is tried again until the time limit.
    const int n = card->readSerialFlash(transferAddress + transferPosition, readTarget + transferPosition,
                                        transferLength - transferPosition);
    if (n > 0) {
        transferPosition += static_cast<uint32_t>(n);
        QM_TRACE(pTraceLevel, 5, "Read byte count = %u elapsed time = %ims\n", transferPosition,
                 tmrElapsedMs(&transferTimer));
    }
    if (transferPosition >= transferLength) {
        QM_TRACE(pTraceLevel, 1, "Read complete. Byte count = %u elapsed time = %ims, buffer Addr = %p\n",
                 transferPosition, tmrElapsedMs(&transferTimer), static_cast<void*>(readTarget));
        tmrRestart(&transferTimer);
        if (!startupRead) {
            const int compared = current->flashReadBackComplete(readBackBuffer.data());
            moveTo(transfer::idle);
            if (compared != 3) return 0;
            // The record stays queued; a later transfer tries it again.
            reportError(errLog, reportLevel, 27003, sourceName, serviceName, __LINE__, "Failure on all flash sectors");
            return 21;
        }
        const int scanned = current->scanAreaData(readTarget, transferPosition);
        readTarget = nullptr;  // the area has let its image go
        QM_TRACE(pTraceLevel, 1, "Processing complete. elapsed time = %ims\n", tmrElapsedMs(&transferTimer));
        if (scanned != 3) {
            reportError(errLog, reportLevel, 27004, sourceName, serviceName, __LINE__,
                        "Error #%i while processing flash image for %s", scanned, current->name().c_str());
        }
        moveTo(transfer::idle);
        return 2;  // the time limit was just restarted
    }
    if (!tmrExpired(&transferTimer)) return 2;
    reportError(errLog, reportLevel, 27006, sourceName, serviceName, __LINE__, "Transfer timeout for read operation");
    moveTo(transfer::idle);
    return startupRead && current->readCount() >= startupReadsBeforeGivingUp ? 14 : 12;
}
