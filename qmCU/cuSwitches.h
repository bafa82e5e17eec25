// qmCU's command-line switches: their ids, the table the parser reads, and the usage.
#pragma once

#include <cstdint>

#include "services/cmdLine.h"

namespace cuSwitch {
enum : int32_t {
    kill = 3,         // "-kill"
    interactive = 4,  // "-i"
    miniDisplay = 5,  // "-mc"
    showLabels = 6,   // "-sl"
    lcd = 7,          // "-lcd"
    help = 8,         // "-h"
    trace = 10,       // "-T"
    extra = 11,       // "-dumy"
    view = 12,        // "-v"
    set = 13,         // "-s"
};
}  // namespace cuSwitch

constexpr const char* cuUsage =
    "\nThis tests sending of IPC messages to the VidEvi background supervisor.\nUSAGE: %s MessageText\n"
    "Default operation is lcd operation in background\n\n";

// A fresh copy of the switch table for one parse (the parser writes into its table).
struct cuSwitchTable {
    static constexpr int rowCount = 11;
    cuSwitchTable();
    switchDef rows[rowCount];
};
