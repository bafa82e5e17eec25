// The command tables of the control unit's console levels and the rows common to all.
#pragma once

#include "services/cmdConsole.h"

namespace cuCmd {
enum : int {
    dataMode = 0,    // "c" on the "cfg->" level
    up = 1,          // "u"
    setValue = 2,    // "sv"
    getValue = 3,    // "gv"
    getAll = 4,      // "getAll"
    kill = 5,        // "kill"
    script = 6,      // "scrpt"
    help = 7,        // "h"
    trace = 8,       // "-t"
    testMode = 9,    // "tst"
    cursorCode = 10, // "c" on the "tst->" level
    editWindow = 11, // "ew"
    editModule = 12, // "em"
    exit = 13,       // "x"
};
}  // namespace cuCmd

inline constexpr const char* cuSetValueHelp =
    "This sets the value of a system paramter.  Use quotes to enclose text\nvalues that include spaces.";

// The rows that the "cfg->" and "dta->" levels share.
inline constexpr cmdTableEntry cuSetValueRow = {cuCmd::setValue, "sv", "ID#|TextName NewValue", 2, 2, "Set a paramter value", cuSetValueHelp};
inline constexpr cmdTableEntry cuGetValueRow = {cuCmd::getValue, "gv", "ID#|TextName", 1, 1, "Get a value of a configuration parameter", nullptr};
inline constexpr cmdTableEntry cuGetAllRow = {cuCmd::getAll, "getAll", "[dispLevel]", 0, 1, "Get a list of all values.  dispLevel = 1,2,3", nullptr};

inline constexpr cmdTableEntry cuCmdTable[] = {
    {cuCmd::dataMode, "c", "", 0, 0, "Data Change Mode", nullptr},
    {cuCmd::editWindow, "ew", "[ rows [ cols ]]", 0, 2, "Edit window mode", nullptr},
    {cuCmd::editModule, "em", "", 0, 0, "Edit module mode", nullptr},
    cuSetValueRow,
    cuGetValueRow,
    cuGetAllRow,
    {cuCmd::script, "scrpt", "ScriptFileName", 1, 1, "Trigger a script with the embedded exporter",
     "This tells the embedded exporter process to run a script identified by 'ScriptFileName'"},
    {cuCmd::testMode, "tst", "", 0, 0, "Temporary test functions", nullptr},
    {cuCmd::kill, "kill", "", 0, 0, "Send kill message to Master and then exit", nullptr},
    {cuCmd::exit, "x", "", 0, 0, "exit", nullptr},
    {-1, "", "", 0, 0, "", nullptr},
};

inline constexpr cmdTableEntry cuDataCmdTable[] = {
    cuSetValueRow,
    cuGetValueRow,
    cuGetAllRow,
    {-1, "", "", 0, 0, "", nullptr},
};

inline constexpr cmdTableEntry cuTestCmdTable[] = {
    {cuCmd::cursorCode, "c", "[itm [value]]", 0, 2, "Send a cursor code", nullptr},
    {-1, "", "", 0, 0, "", nullptr},
};

inline constexpr cmdTableEntry cuCommonCmdTable[] = {
    {cuCmd::up, "u", "", 0, 0, "up one level", nullptr},
    {cuCmd::trace, "-t", "(0-9)", 1, 1, "Set Trace Level (0-9)", nullptr},
    {cuCmd::help, "h", "[cmd] (Include specific cmd for details)", 0, 1, "Help.", nullptr},
    {-1, "", "", 0, 0, "", nullptr},
};
