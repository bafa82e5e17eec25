// qmCU's entry: the switches and the mode they choose, the start-up of the status reader,
// the console link, the configuration client and the menu editor, the menu-tree and
// console loops, and the exit.
#pragma once

#include <memory>
#include <string>

#include "qmCU/cuConsole.h"
#include "qmCU/cuReactions.h"
#include "qmCU/cuState.h"
#include "qmCU/cuStatusFeed.h"
#include "services/cmdLine.h"
#include "services/qmSharedMem.h"

class controlUnit {
public:
    explicit controlUnit(ErrTrcLog& log);
    // The whole process; returns the exit status.
    int run(int argc, char** argv);

    // Creates the editor for the geometry (again when it changed), then starts its display
    // (initialise set) or builds its menu. 0 on success.
    int createTreeEditor(bool initialiseDisplay);
    // Traces the start-up step and shows it in the panel's start-up log.
    void uiStatusText(const char* text);

private:
    int parseSwitches(int argc, char** argv, bool* ended);
    void decideModes();
    void openConsoleLink();
    void startConfiguration();
    // 1 when the menu could not be shown (a terminal it cannot draw on) or the panel's
    // link failed, else 0.
    int menuTreeLoop();
    void consoleLoop();
    // Releases the client, the editor and the console link.
    void exitProcess();
    bool cfgRegistered() const;
    // The reason the configuration master gave when it refused the control unit, or "".
    std::string cfgRefusal() const;

    cuState state_;
    ErrTrcLog& log_;
    sharedStatusMem statusShm_;
    cuStatusFeed feed_{statusShm_};
    std::unique_ptr<cmdLine> switches_;
    std::unique_ptr<cuReactions> reactions_;
    int startupErrors_ = 0;
    bool cfgAnswered_ = false;  // the master granted the link and answered the request for the values
    int editorRows_ = 0;
    int editorCols_ = 0;
};
