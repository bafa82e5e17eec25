// The command table of qmMn's console: the 50 commands with their argument counts, help
// texts and ids.
#pragma once

#include "services/cmdConsole.h"

namespace consoleCmd {
enum : int {
    getMessage = 0,            // "m"
    sendAll = 1,               // "sendall"
    messageList = 2,           // "ml"
    disable = 3,               // "dsbl"
    dumpData = 4,              // "dsd"
    audioTest = 5,             // "ta"
    consoleLevels = 6,         // "dlc"
    mainLevels = 7,            // "dlm"
    messageStatus = 8,         // "ms"
    volume = 9,                // "vol"
    blend = 10,                // "blnd"
    getConfig = 11,            // "gd"
    writeConfig = 12,          // "wcfg"
    digitalMode = 13,          // "digmd"
    faultStatus = 14,          // "fs"
    forceFault = 15,           // "ff"
    faultTrackPrint = 16,      // "ftp"
    faultTrackTest = 17,       // "ftt"
    systemStatus = 18,         // "ss"
    memoryStatus = 19,         // "mstat"
    writeFlash = 20,           // "wf"
    boardInputs = 21,          // "ifr"
    tee = 22,                  // "tee"
    halt = 23,                 // "halt"
    coreDumpFilter = 24,       // "eexprint"
    audioStatus = 25,          // "as"
    audioStatusText = 26,      // "ast"
    help = 27,                 // "h"
    trace = 28,                // "t"
    traceItem = 29,            // "tx"
    status = 30,               // "status"
    pciStatus = 31,            // "pci"
    resetDma = 32,             // "rdma"
    e2xDrop = 33,              // "ddrop"
    coreTrace = 34,            // "ec"
    redirectStdout = 35,       // "stdout"
    lpIndications = 36,        // "lp"
    smxShow = 37,              // "smx"
    exit = 38,                 // "x"
    smxStatus = 39,            // "gsmx"
    e2xDisconnect = 40,        // "e2xd"
    setDac = 41,               // "setdac"
    smxConfig = 42,            // "smxcfg"
    gpsReset = 43,             // "gpsrst"
    timeAnnounce = 44,         // "tannounce"
    internalPps = 45,          // "intpps"
    schedule = 46,             // "schedule"
    testDsp = 47,              // "testdsp"
    dmaTimeout = 48,           // "dma"
    outputTest = 49,           // "outtest"
};
}  // namespace consoleCmd

constexpr int consoleCommandCount = 50;

// The rows in the console's order, ended by the row of id -1.
extern const cmdTableEntry consoleCommands[consoleCommandCount + 1];
