// The do-nothing base of the core interface.
#include "coreLink/eexCore.h"

int32_t eexCore::init(exporterPciInterface* pci, videvi_config* config, coreOutputLinks* links,
                      exporterAbstractLib* eexIO, ErrTrcLog* log, traceLevel* level) {
    pci_ = pci;
    config_ = config;
    links_ = links;
    eexIO_ = eexIO;
    log_ = log;
    coreHandle_ = 0;
    // Keeps traceLevel_ from ever being null after init, which the tracing code relies on.
    traceLevel_ = level ? level : &ownTraceLevel_;
    return 0;
}

// Refuses each record, so a caller sees the same -1 as for a full queue.
int32_t eexCore::putInputMsg(const EEXPX_MSG_t*, bool) { return -1; }
