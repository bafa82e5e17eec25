// The menu's software update (text item 337): after a confirmation it runs the upgrade
// tool to fetch and unpack the update package, shows the transfer's progress, then has the
// tool run the package's "update.sh" ("--run_update") and shows what it prints and how it
// ended. It holds the update's lock from the transfer's start to the script's end, and so
// does the tool that runs the script, so that no other transfer replaces the update folder
// under the script, even once the menu has ended; the script runs in a session of its own,
// so that a hang-up of the menu's terminal leaves it running, while the operator's Ctrl-C
// in the menu has the tool end all of that session, and says how it ended. The tool
// carries the stop out to its end and holds the lock until nothing of the session runs,
// whatever ends the menu meanwhile. Only the confirmation needs its screen: the rest
// advances on every poll of the form, whatever screen shows, so that a running command
// never stalls on a full pipe and a script's end is taken, and its lock released, as soon
// as it has ended. What a command leaves behind (a service the script restarted) keeps its
// output: it is read to its end and dropped, never closed under the writer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "osAbstraction/stopSignals.h"
#include "osAbstraction/systemActions.h"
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
        stopping = 7,       // the tool told to stop the script; it ends once nothing of its session runs
    };

    // Opens a confirmation with the title and text; the answer (1 yes, 0 no) comes back
    // through answer().
    using confirmOpener = std::function<void(const char* title, const char* text)>;

    softwareUpdate() = default;
    softwareUpdate(const softwareUpdate&) = delete;
    softwareUpdate& operator=(const softwareUpdate&) = delete;

    // The screen's step, run when it is redrawn: asks for the confirmation when the update
    // has not started (2), else advances as service() does; 1 when the text changed since
    // the screen last showed it (the screen then shows its last rows), else 0.
    int step(const generic_cfg* cfg, const confirmOpener& confirm);
    void answer(int yes) { state_ = yes ? state::confirmed : state::cancelled; }
    // A redraw with another screen current: a finished update whose end the screen has
    // shown starts afresh next time; one that ended meanwhile keeps its text for the next
    // visit.
    void leftScreen() {
        if (state_ == state::finished && !unshown_) state_ = state::idle;
    }
    // One step on every poll, whatever screen shows: the running command's output drained
    // (kept for the screen while the script runs, up to the text's size; dropped while the
    // transfer runs), the command reaped by its process id once it has ended, whether or
    // not something it left behind still holds its output, and the update moved on; the
    // outputs of ended commands that something they left behind still holds are read and
    // dropped. While the script runs, the terminal's interrupt (Ctrl-C) stops it rather
    // than ending the menu: the tool that runs it tells every process of its session to
    // end (SIGTERM), kills what is left of it (SIGKILL) once the grace is over, and ends
    // once nothing of the session runs; the update then ends saying which it took. True
    // when the text changed in this step.
    bool service(const generic_cfg* cfg);

    state current() const { return state_; }
    bool running() const { return state_ != state::idle && state_ != state::finished; }
    const std::string& text() const { return text_; }
    // The size text of the transfer: "%7dB", or kB, MB, GB, TB with three decimals, by the
    // number of decimal digits of the size.
    static std::string sizeText(uint64_t size);

private:
    void startTransfer(const generic_cfg* cfg);
    // The transfer's progress from the size of the file it fetches.
    void showProgress();
    void endTransfer(int status);
    // The script's end, its process reaped, with the outcome the screen shows.
    void endScript(const std::string& outcome);
    // The operator's stop of the script: the tool that runs it told to stop it (SIGTERM),
    // its end then waited for on every pass, never inside one step.
    void startStop();
    // Starts the command with its output on the pipe and the descriptor handed to it (-1:
    // none), in this process's session or one of its own; false (and the text says why)
    // when it cannot start.
    bool startCommand(const std::vector<std::string>& argv, int handed, systemActions::session where);
    // The running command's status once it has ended (-1 when it cannot be had), read
    // without waiting; -2 while it runs.
    int endedCommand();
    // Reads what the running command printed so far, at most a pipe's worth a call, so
    // that a command that never stops printing cannot hold the poll.
    void drain();
    // The ended command's output, when what it left behind still holds it, is read from
    // then on by drainLeftBehind, a pipe's worth a pass, and dropped until its end.
    void keepDraining();
    void drainLeftBehind();
    void append(const std::string& more);
    // The script's end on a line of its own.
    void appendOutcome(const std::string& outcome);

    state state_ = state::idle;
    std::string text_;
    size_t outputStart_ = 0;  // where the script's output begins in the text
    uniqueFd lock_;           // the update's lock, from the transfer's start to the script's end
    uniqueFd output_;
    std::vector<uniqueFd> leftBehind_;  // outputs of ended commands, still held by what they left
    int pid_ = -1;
    // The terminal's interrupt taken as the operator's stop, from the script's start to
    // the update's end.
    std::unique_ptr<interruptDiversion> interrupt_;
    bool unshown_ = false;  // the text changed since the screen last showed it
    static constexpr size_t tailSize = 256;
    std::string transferTail_;  // the end of what the transfer printed, for its error
    std::string sizeText_;  // kept from an earlier update until a size is read
    uint8_t host_[4] = {};
    std::string file_;
};
