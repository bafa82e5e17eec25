// The console of qmMn on its input FIFO, prompt "eex->": the main loop serves it when the
// flash has nothing to write, and steps the DSP self-test that it can start.
#pragma once

#include <memory>

#include "services/cmdConsole.h"

class exporterConsole {
public:
    // Makes the command level on the descriptor. 0, or non-zero when it cannot be made.
    int createConsole(int fd);
    // One pass: 0 when nothing was read, 1 when a line was handled, negative when the
    // process is to stop.
    int console_service();

    // The DSP self-test: its state (0 when not running), one step, and the failure code
    // of its last run (0 none).
    int dspTestState() const { return dspTestState_; }
    void dspTestStep() {}
    int dspFailureCode() const { return dspFailureCode_; }

private:
    std::unique_ptr<cmdConsole> level_;
    int dspTestState_ = 0;
    int dspFailureCode_ = 0;
};
