// The exporter's configuration flash sequences: start-up read, the stored record
// applied, the main loop's write service and the shutdown flush.
#include "config/exporterConfigFlash.h"

#include <iostream>

#include "config/generic_cfg.h"
#include "config/qmFlashManager.h"
#include "services/cppTimer.h"
#include "services/errTrcLog.h"

namespace {

// Drives the flash manager and the configuration through start, running and shutdown, turning
// their results into the main module's error numbers. The index that start-up hands out is the one
// the stored record is later looked up with, so start-up has to succeed first. Nothing is kept
// here between calls: the state lives in the manager and the configuration passed in. For the
// service calls a result above 3 is an error, and in the write service 0 means nothing is left to
// write.
constexpr const char* mainSource = "qmMn";
constexpr const char* mainFunction = "main";
constexpr int areaSpare1 = 2;
constexpr int areaSpare2 = 1;

}  // namespace

int startConfigFlash(qmFlashManager& manager, serialFlashPort* card, traceLevel* flashTrace,
                     traceLevel* mainTrace, ErrTrcLog* log, int32_t* areaIndex) {
    using namespace exporterConfigFlash;
    // Only 3 is accepted here, whereas the calls below fail only above 3.
    if (manager.qmFlashMgrInit(signature1, signature2, signatureShort, card, flashTrace, log) != 3) {
        reportError(log, 3, 10011, mainSource, mainFunction, __LINE__, "Error in qmFlashMgrInit");
        return 10011;
    }
    QM_TRACE(mainTrace, 2, "Waiting for configuration read from Flash...\n");
    // Held locally so that the caller's index is set only after every step has succeeded; an error
    // return leaves it untouched.
    int index = -1;
    if (manager.addFlashArea(&index, areaName, areaId, areaSpare1, areaAddress, areaLength, sectorSize,
                             recordsKept, areaSpare2) > 3) {
        QM_TRACE(mainTrace, -1, "Flash area initialization failure\n");
        reportError(log, 3, 10012, mainSource, mainFunction, __LINE__, "Error in addFlashArea");
        return 10012;
    }

    cppTimer wait{};
    tmrStart(&wait, startupWaitSeconds);
    // Each pass does one step of the read and scan, so the loop must keep calling the service
    // until the manager is done or the 15 s are over.
    while (!tmrExpired(&wait) && !manager.initDone()) {
        const int result = manager.flashService();
        if (result > 3) {
            reportError(log, 3, 10013, mainSource, mainFunction, __LINE__,
                        "Error %i returned during flash initialization", result);
            return 10013;
        }
    }
    // Asks the manager, not the timer: a scan that completes on the very pass in which the time
    // runs out still counts as a success.
    if (!manager.initDone()) {
        reportError(log, 3, 10014, mainSource, mainFunction, __LINE__, "Timeout waiting for flash initialization");
        return 10014;
    }
    if (traceOn(mainTrace, 0)) manager.printFlashStatus(std::cout);
    *areaIndex = index;
    return 0;
}

bool applyStoredConfig(generic_cfg& cfg, qmFlashManager& manager, int32_t areaIndex, bool loadDefaults,
                       traceLevel* mainTrace, traceLevel* flashTrace, ErrTrcLog* log) {
    uint32_t length = 0;
    const char* text = reinterpret_cast<const char*>(manager.latestRecord(areaIndex, 0, &length));
    if (!text || length == 0) {
        QM_TRACE(mainTrace, -1, "Configuration not available from Flash (%d, 0x%08x)!!\n", 0, 0u);
        // The operator's one way to tell a configuration lost (an erased, damaged or
        // interrupted area) from a new unit's.
        if (log) log_message(log, 4, "%s", exporterConfigFlash::noStoredConfigNotice);
        return false;
    }
    QM_TRACE(mainTrace, 0, "Processing configuration blob locally. Size = %u\n", length);
    // The precision bounds the print to the record's length, so the text needs no terminating null
    // here.
    QM_TRACE(flashTrace, 3, "data:\n%.*s\n", static_cast<int>(length), text);
    // Tested after the lookup, so an empty area gives its notice even when defaults are asked for.
    // Both cases return false.
    if (loadDefaults) {
        QM_TRACE(mainTrace, 0, "Loading default configuration ...\n");
        return false;
    }
    // The master applies the text itself, in place in the held record.
    cfg.setFileFlag(true);
    cfg.sendConfigBlob(text, static_cast<int>(length));
    // A return added between the two setFileFlag calls would leave the flag set.
    cfg.setFileFlag(false);
    return true;
}

int serviceConfigFlash(generic_cfg& cfg, ErrTrcLog* log) {
    const int result = cfg.serviceFlashWrite();
    if (result > 3) {
        reportError(log, 4, 10003, mainSource, mainFunction, __LINE__, "Error %i returned during flash service",
                    result);
    }
    return result;
}

int flushConfigFlash(generic_cfg& cfg, traceLevel* mainTrace, ErrTrcLog* log) {
    QM_TRACE(mainTrace, -1, "Flushing configuration data to flash memory.\n");
    if (log) log_message(log, 6, "Writing configuration data to flash");
    cppTimer limit{};
    // Started before the writes are requested, so the 2 s cover the requests as well as the
    // servicing.
    tmrSet(&limit, exporterConfigFlash::shutdownWaitSeconds);
    cfg.initFlashWrite(1);
    cfg.flashWriteAll();
    int result = 0;
    // The service runs at least once, even with the time already used up. Results 1 to 3 mean
    // writes are still under way.
    do {
        result = cfg.serviceFlashWrite();
    } while (result >= 1 && result <= 3 && !tmrExpired(&limit));

    int error = 0;
    // The last result decides, not the timer: a pass that returns 0 just as the limit expires is a
    // success, while a 2 at that moment becomes error 10005.
    if (result > 3) {
        reportError(log, 3, 10004, mainSource, mainFunction, __LINE__, "Error %i during flash shutdown processing",
                    result);
        error = 10004;
    } else if (result != 0) {
        reportError(log, 4, 10005, mainSource, mainFunction, __LINE__, "Timeout during flash shutdown processing");
        error = 10005;
    }
    if (log) log_message(log, 6, "Flash write complete");
    return error;
}
