// The exporter's configuration master and fault table, started in a temporary working
// folder with a recording syslog: what tests of the parts that read items and set faults
// stand on. Header-only.
#pragma once

#include "config/videvi_config.h"
#include "qmMn/exporterFaults.h"
#include "recorders.h"
#include "tempDir.h"
#include "workingDir.h"

struct configuredExporter {
    configuredExporter() {
        ready = cfg.activateItemsAll(&level, &log, generic_cfg::masterMode, "qmMn.x", nullptr, 0) == 0 &&
                faults.initExporterFaults(&cfg, &log) == 0;
    }

    tempDir dir;
    workingDir here{dir.path()};
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    traceLevel level{0};
    videvi_config cfg;
    exporterFaults faults;
    bool ready = false;
};
