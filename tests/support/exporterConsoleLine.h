// The console FIFOs of a running qmMn from the far side, and the matching of its replies
// among the lines that the process's other threads print on the same output.
#pragma once

#include <string>
#include <vector>

// Commands in through "stdin", replies out through "stdout" once the "stdout" command has
// pointed standard output at that FIFO.
class consoleLine {
public:
    consoleLine();
    ~consoleLine();
    consoleLine(const consoleLine&) = delete;
    consoleLine& operator=(const consoleLine&) = delete;

    bool open_() const { return in_ >= 0 && out_ >= 0; }
    // Sends the line and collects the reply up to the next prompt (at most deadlineMs, ample
    // for a loaded machine).
    std::string ask(const std::string& line, int deadlineMs = 90000);
    // What arrives up to the text (at most deadlineMs), the text itself included when
    // withText; what follows it stays for the next read. Output that no command asked for
    // (the DSP self-test's messages) ends with no prompt, so it is awaited by its own text.
    std::string readUntil(const std::string& text, int deadlineMs, bool withText = true);

private:
    std::string pending_;  // read and not yet handed out
    int out_;
    int in_;
};

std::vector<std::string> lines(const std::string& text);
bool endsWith(const std::string& text, const std::string& tail);

// The expected lines in order, each the end of a reply line (after a trace's time stamp);
// the card and the exciter link may print their own lines among them.
bool hasLines(const std::string& reply, const std::string& expected);

// Each golden line a shell pattern ("*" for what varies: times, counters), found in order;
// the other threads of the process may print their own lines before, among or after them
// (a capture loss on a loaded machine dumps the card's registers in the middle of a reply).
void expectGolden(const std::string& reply, const std::vector<std::string>& golden, const std::string& command);
