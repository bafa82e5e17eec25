// qmMn's command-line switches and its module trace table: the per-module trace levels
// that the switches "-t0" to "-t9" set and that each object receives at its set-up.
#pragma once

#include <cstdint>

#include "services/cmdLine.h"
#include "services/trace.h"

namespace exporterSwitch {
enum : int32_t {
    foreground = 0,   // "-fg"
    globalTrace = 2,  // "-T"
    interactive = 3,  // "-i"
    loadDefaults = 5, // "-def"
    moduleTrace0 = 6, // "-t0" .. "-t9" are 6 .. 15
    help = 17,        // "-h"
};
}  // namespace exporterSwitch

constexpr const char* exporterUsage = "\nCore Velmor Zovaravu Vuvedoda Software Process.";

// A fresh copy of the switch table for one parse (the parser writes into its table).
struct exporterSwitchTable {
    exporterSwitchTable();
    switchDef rows[16];
};

struct moduleTraceRow {
    const char* name;
    traceLevel level{0};
};

constexpr int moduleTraceRows = 10;
// Rows by the object whose level they hold.
enum moduleTraceIndex : int {
    traceGps = 0,
    tracePci = 1,
    traceBoard = 2,
    traceCore = 3,
    traceAudio = 4,
    traceFlash = 5,
    traceMemory = 6,
    traceConfig = 7,
    traceProcessor = 8,
    traceDataLinks = 9,
};

extern moduleTraceRow moduleTraceTable[moduleTraceRows];
// The row names, "GPS" to "Data Link Manager".
extern const char* const moduleTraceNames[moduleTraceRows];

void setModuleTrace(int row, const char* name, int level);
// Fills every row: the level of its switch ("-t<row>") when given, else the global level.
void fillModuleTraceTable(const cmdLine& switches, int globalLevel);
