// The console of a running qmMn from the far side of its FIFOs: commands in, replies out
// once "stdout" has pointed standard output at the output FIFO.
#pragma once

#include <string>

class consoleLine {
public:
    consoleLine();
    ~consoleLine();
    consoleLine(const consoleLine&) = delete;
    consoleLine& operator=(const consoleLine&) = delete;
    bool open_() const { return in_ >= 0 && out_ >= 0; }
    // Sends the line and collects the reply up to the next prompt (at most deadlineMs). The
    // console is served only while the flash has nothing to write, which after a start
    // can take a while.
    std::string ask(const std::string& line, int deadlineMs = 90000);
    // What arrives up to the text (at most deadlineMs), the text itself included when
    // withText; what follows it stays for the next read.
    std::string readUntil(const std::string& text, int deadlineMs, bool withText = true);

private:
    std::string pending_;  // read and not yet handed out
    int out_;
    int in_;
};
