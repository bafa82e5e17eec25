// The exporter's configuration master with its fault table, in a temporary working folder
// with a recording syslog: what tests of the parts that read items and set faults stand
// on. Header-only.
#pragma once

#include "masterConfig.h"
#include "qmMn/exporterFaults.h"

struct configuredExporter : masterConfig {
    configuredExporter() { ready = activated && faults.initExporterFaults(&cfg, &log) == 0; }

    exporterFaults faults;
    bool ready = false;
};
