// The control unit's process-wide state: what main decides at start-up and the objects
// it owns for the life of the process, shared by the loops and the console.
#pragma once

#include <memory>

#include "config/videvi_config.h"
#include "services/errTrcLog.h"
#include "services/ipcMsgQ_Mstr_Clnt.h"
#include "services/trace.h"
#include "ui/treeEditor.h"

// What the process runs after start-up.
enum class cuUiMode : int {
    none = 0,     // nothing: exit
    console = 1,  // the line console
    menuTree = 2, // the menu-tree editor
};

struct cuState {
    traceLevel trace{0};
    ErrTrcLog* log = nullptr;
    bool panelMode = true;
    int displayRows = 4;
    int displayCols = 20;
    bool showIndicatorLabels = false;
    bool runInBackground = false;
    cuUiMode uiMode = cuUiMode::none;
    bool killRequested = false;  // Registration Shutdown instead of Goodbye at exit
    std::unique_ptr<msgQ_IO> consoleLink;  // "Console to Host"
    std::unique_ptr<videvi_config> cfgClient;
    std::unique_ptr<treeEditor> editor;
};
