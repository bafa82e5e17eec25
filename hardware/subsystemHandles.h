// The handles the exporter's subsystems share, none owned: the main module builds the
// record once and every subsystem's init takes it whole, beside its own fault reporter
// and trace level.
#pragma once

class ErrTrcLog;
class coreInputPort;
class exporterPciInterface;
class memManagerBase;
class sharedStatusMem;
class videvi_config;

struct subsystemHandles {
    videvi_config* config = nullptr;
    exporterPciInterface* card = nullptr;
    coreInputPort* core = nullptr;
    sharedStatusMem* shared = nullptr;
    ErrTrcLog* log = nullptr;
    memManagerBase* memory = nullptr;
};
