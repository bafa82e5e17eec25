// The menu's software update (text item 337): after a confirmation it runs the upgrade
// tool to fetch and unpack the update package, shows the transfer's progress, then runs
// the package's "update.sh" and shows what it prints and how it ended. It holds the
// update's lock from the transfer's start to the script's end, so that no other transfer
// replaces the update folder under the script. It advances only when the screen is
// redrawn; the running command's output is drained on every poll of the form, whatever
// screen shows, so that a talkative command never stalls on a full pipe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "osAbstraction/uniqueFd.h"

class generic_cfg;

class softwareUpdate {
public:
    static constexpr int32_t item = 337;
    static constexpr int32_t hostItem = 1;  // UPDATE_HOST_IP
    static constexpr int32_t fileItem = 2;  // UPDATE_FILE
    static constexpr size_t textSize = 2048;  // the text screen's buffer, terminator included
    static constexpr const char* tool = "/mnt/run/qmUpgrade.x";
    static constexpr const char* folder = "/mnt/run/update";

    enum class state : int32_t {
        idle = 0,           // not started: entering the screen asks for confirmation
        finished = 1,       // also after an error or a cancel
        script = 2,         // "update.sh" running
        startTransfer = 3,  // start the transfer
        transfer = 4,       // transfer running
        cancelled = 5,
        confirmed = 6,      // transfer about to start
    };

    // Opens a confirmation with the title and text; the answer (1 yes, 0 no) comes back
    // through answer().
    using confirmOpener = std::function<void(const char* title, const char* text)>;

    softwareUpdate() = default;
    ~softwareUpdate();
    softwareUpdate(const softwareUpdate&) = delete;
    softwareUpdate& operator=(const softwareUpdate&) = delete;

    // One step, run when the screen is redrawn: 2 when a confirmation was opened, 1 when
    // output or an error was appended (the screen shows its last rows), else 0.
    int step(const generic_cfg* cfg, const confirmOpener& confirm);
    void answer(int yes) { state_ = yes ? state::confirmed : state::cancelled; }
    // A redraw with another screen current: a finished update starts afresh next time.
    void leftScreen() {
        if (state_ == state::finished) state_ = state::idle;
    }
    // Reads what the running command printed so far: kept for the screen while the script
    // runs (up to the text's size), dropped while the transfer runs.
    void drain();

    state current() const { return state_; }
    bool running() const { return state_ != state::idle && state_ != state::finished; }
    const std::string& text() const { return text_; }
    // The size text of the transfer: "%7dB", or kB, MB, GB, TB with three decimals, by the
    // number of decimal digits of the size.
    static std::string sizeText(uint64_t size);

private:
    void startTransfer(const generic_cfg* cfg);
    void watchTransfer();
    void endTransfer();
    // The step's work in the current state.
    int advance(const generic_cfg* cfg, const confirmOpener& confirm);
    // Starts the command with its output on the pipe and the descriptor handed to it (-1:
    // none); false (and the text says why) when it cannot start.
    bool startCommand(const std::vector<std::string>& argv, int handed);
    // The running command's status once it has ended and its output is read to the end;
    // -2 while it still runs or prints.
    int finishedCommand();
    void append(const std::string& more);
    // The script's end on a line of its own: its exit status, or that it succeeded.
    void appendOutcome(int status);

    state state_ = state::idle;
    std::string text_;
    size_t outputStart_ = 0;  // where the script's output begins in the text
    uniqueFd lock_;           // the update's lock, from the transfer's start to the script's end
    uniqueFd output_;
    int pid_ = -1;
    bool outputEnded_ = false;
    static constexpr size_t tailSize = 256;
    std::string transferTail_;  // the end of what the transfer printed, for its error
    std::string sizeText_;  // kept from an earlier update until a size is read
    uint8_t host_[4] = {};
    std::string file_;
};
