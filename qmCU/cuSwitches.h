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
    "\nThe control unit beside a running qmMn.x: its menu on the front panel or the terminal, its\n"
    "line console, one setting or status by name.\nUSAGE: %s [switches]\n"
    "Without switches: the menu on the front panel, in the background\n\n";

// The trace level of "-T": a whole number 0-9, else -1.
int cuTraceLevelOf(const char* text);

// A fresh copy of the switch table for one parse (the parser writes into its table).
struct cuSwitchTable {
    static constexpr int rowCount = 11;
    cuSwitchTable();
    switchDef rows[rowCount];
};
