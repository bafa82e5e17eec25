// The control unit's line console on standard input: nested command levels ("cfg->",
// "dta->", "tst->") that set items through the configuration client or ask the "Console
// to Host" link for data, with at most one request waiting for its answer. It ends at the
// end of its input as at "x".
#pragma once

#include <cstdint>
#include <string>

#include "config/cfgConfirmedChange.h"
#include "services/cmdConsoleStack.h"
#include "services/cppTimer.h"
#include "services/trace.h"

struct cuState;
class msgQ_IO;

// What one console step did.
enum class cuConsoleResult : int {
    idle = 0,
    handled = 1,      // a command ran or a request completed
    displayMode = 2,  // "ew", "em"
    exit = 3,         // "x"
    kill = 4,         // "kill"
};

class cuConsole {
public:
    explicit cuConsole(cuState& state) : state_(state) {}

    // Creates the stack with the "cfg->" level.
    void createCmdConsole();
    cuConsoleResult consoleService();
    // True when the link exists; otherwise says the console function is not available.
    bool consoleAvailable() const;
    int commandLevel() const;

private:
    enum class pending { none, console, config };

    cuConsoleResult servicePending();
    // The set's confirmed change, looked at once: what it came to is said as "-s" says it.
    cuConsoleResult serviceChange();
    cuConsoleResult requestDone();
    void requestTimedOut();
    cuConsoleResult runCommand(int id);
    void sendCursorCode(cmdConsole& level);

    cuState& state_;
    cmdConsoleStack stack_;
    pending pending_ = pending::none;
    cppTimer requestTimer_{};
    cfgConfirmedChange change_;
    int32_t changedId_ = 0;  // the set's item, name and value as sent
    std::string changedName_;
    std::string changedValue_;
    int cursorCodes_ = 0;
};

// Receives on the link until the wanted kind arrives (any kind when 0) or the seconds
// (at most 20; a negative wait is 1 s, 0 one pass) have passed. Answers pings. Returns the
// last kind received, 0 when none.
int waitConsoleMsg(msgQ_IO& link, int seconds, int wanted, traceLevel* trace);
