// qmMn's switch table and module trace table.
#include "qmMn/exporterSwitches.h"

namespace {

// Every row matches its name in any letter case; a value switch takes exactly one value.
constexpr switchDef switchRows[16] = {
    {0, 0, "-fg", "", "Run as foreground process (default is background)", 0, 0, 0},
    {3, 0, "-i", "", "Enable interactive (console) capability", 0, 0, 0},
    {2, 0, "-T", " value", "Set global trace level (0-9)", 1, 0, 0},
    {5, 0, "-def", "", "Load default configuration (ignore FLASH config)", 0, 0, 0},
    {6, 0, "-t0", " value", "Set trace level for GPS (0-9)", 1, 0, 0},
    {7, 0, "-t1", " value", "Set trace level for PCI Interface (0-9)", 1, 0, 0},
    {8, 0, "-t2", " value", "Set trace level for Serial Interface Board (0-9)", 1, 0, 0},
    {9, 0, "-t3", " value", "Set trace level for embedded exporter core interface", 1, 0, 0},
    {10, 0, "-t4", " value", "Set trace level for Audio Data Processing (0-9)", 1, 0, 0},
    {11, 0, "-t5", " value", "Set trace level for Flash Processing (0-9)", 1, 0, 0},
    {12, 0, "-t6", " value", "Set trace level for Memory Manager (0-9)", 1, 0, 0},
    {13, 0, "-t7", " value", "Set trace level for System Configuration (0-9)", 1, 0, 0},
    {14, 0, "-t8", " value", "Set trace level for Solvanta Processing (0-9)", 1, 0, 0},
    {15, 0, "-t9", " value", "Set trace level for Data Link Manager (0-9)", 1, 0, 0},
    {17, 0, "-h", "", "Display help", 0, 0, 0},
    {-1, 0, "", "", "", 0, 0, 0},
};

}  // namespace

// Copies all 16 rows, the closing one with id -1 included, so that what one parse writes into its
// rows never reaches the constant table or another parse.
exporterSwitchTable::exporterSwitchTable() {
    for (int i = 0; i < 16; ++i) rows[i] = switchRows[i];
}

// The order must follow moduleTraceIndex, since fillModuleTraceTable pairs names and levels by row
// number.
const char* const moduleTraceNames[moduleTraceRows] = {
    "GPS",           "PCI Interface",     "Interface Board", "Zovaravu Vuvedoda Core", "Audio Control",
    "Flash Interface", "Memory Manager", "Configuration",   "Message Processor",      "Data Link Manager",
};

// Subsystems keep the addresses of these levels, so a store here changes their tracing at once.
moduleTraceRow moduleTraceTable[moduleTraceRows];

// The row must lie in 0 to 9, as it is not checked. Only the name's pointer is kept, so the text
// must outlive the table.
void setModuleTrace(int row, const char* name, int level) {
    moduleTraceTable[row].name = name;
    moduleTraceTable[row].level.store(level);
}

void fillModuleTraceTable(const cmdLine& switches, int globalLevel) {
    for (int row = 0; row < moduleTraceRows; ++row) {
        // Row 3 gives id 6 + 3 = 9, the switch "-t3". With "-T 2 -t3 5", row 3 gets 5 and the
        // other rows 2; an explicit "-t3 0" also wins over the global level.
        const int32_t id = exporterSwitch::moduleTrace0 + row;
        const int level = switches.switchUsed(id) ? static_cast<int>(switches.switchParamInt(id, 0)) : globalLevel;
        setModuleTrace(row, moduleTraceNames[row], level);
    }
}
