// The software update's states, the commands it runs and its screen text.
#include "ui/softwareUpdate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config/generic_cfg.h"
#include "osAbstraction/systemActions.h"
#include "services/updateLock.h"
#include "services/updateNames.h"
#include "services/updateScript.h"

namespace {

constexpr const char* confirmTitle = " **Run Update?** ";
constexpr char tick = 2;   // the panel's tick
constexpr char cross = 1;  // and cross
constexpr size_t readChunk = 512;
constexpr size_t drainLimit = 65536;  // a pipe's default capacity

std::string format(const char* pattern, double value) {
    char text[32];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// The file's size when it is a regular file; -1 when there is none.
long long fileSize(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

// Reads what the pipe holds now, at most drainLimit bytes, handing on each piece; false
// once the pipe has reached its end (or cannot be read).
template <typename Take>
bool readAvailable(int fd, Take take) {
    char chunk[readChunk];
    for (size_t taken = 0; taken < drainLimit;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            taken += static_cast<size_t>(n);
            take(std::string(chunk, static_cast<size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;  // EAGAIN: nothing more for now
    }
    return true;
}

// What the screen says of a script that ended by itself.
std::string outcomeOf(int status) {
    return status == 0 ? "update.sh completed"
           : status < 0 ? "update.sh ended, status unknown"
                        : "update.sh ended with status " + std::to_string(status);
}

// What it says of a script the operator stopped, by the tool's status: its session ended
// within the grace or had to be killed; any other is a script that ended by itself before
// the stop reached it.
std::string stopOutcomeOf(int status) {
    if (status == updateStoppedStatus) return "update.sh stopped";
    if (status == updateKilledStatus) return "update.sh killed after " + std::to_string(updateStopGraceUs / 1000000) + " s";
    return outcomeOf(status);
}

// The last line of the text that holds more than blanks.
std::string lastLineOf(const std::string& text) {
    const size_t end = text.find_last_not_of("\n ");
    if (end == std::string::npos) return "";
    const size_t newline = text.rfind('\n', end);
    const size_t start = newline == std::string::npos ? 0 : newline + 1;
    return text.substr(start, end + 1 - start);
}

}  // namespace

std::string softwareUpdate::sizeText(uint64_t size) {
    const int digits = static_cast<int>(std::to_string(size).size());
    if (digits <= 3) {
        char text[32];
        std::snprintf(text, sizeof text, "%7dB", static_cast<int>(size));
        return text;
    }
    const double value = static_cast<double>(size);
    if (digits <= 6) return format("%7.3fkB", value / 1e3);
    if (digits <= 9) return format("%7.3fMB", value / 1e6);
    if (digits <= 12) return format("%7.3fGB", value / 1e9);
    return format("%7.3fTB", value / 1e12);
}

int softwareUpdate::step(const generic_cfg* cfg, const confirmOpener& confirm) {
    if (state_ == state::idle) {
        text_.clear();
        char text[80];
        std::snprintf(text, sizeof text, "!  %c to continue   !\n!  %c to cancel     !\n!!!!!!!!!!!!!!!!!!!!\n",
                      tick, cross);
        confirm(confirmTitle, text);
        return 2;
    }
    // A transfer shows its progress from the redraw after its start on.
    const bool transferring = state_ == state::transfer;
    service(cfg);
    if (transferring && state_ == state::transfer) showProgress();
    const bool changed = unshown_;
    unshown_ = false;  // the screen shows the text now
    return changed ? 1 : 0;
}

bool softwareUpdate::service(const generic_cfg* cfg) {
    drainLeftBehind();
    const std::string::size_type before = text_.size();
    const state was = state_;
    switch (state_) {
        case state::idle:
        case state::finished:
            return false;
        case state::confirmed:
            // On the screen, never on standard output: in the terminal that is the menu's
            // own frame.
            text_ = "Downloading";
            state_ = state::startTransfer;
            break;
        case state::startTransfer:
            startTransfer(cfg);
            break;
        case state::transfer: {
            drain();
            const int status = endedCommand();
            if (status != -2) endTransfer(status);
            break;
        }
        case state::script: {
            drain();
            const int status = endedCommand();
            if (status != -2) endScript(outcomeOf(status));
            else if (interrupt_->taken()) startStop();
            break;
        }
        case state::stopping: {
            drain();
            interrupt_->taken();  // a second Ctrl-C changes nothing: the stop is under way
            const int status = endedCommand();
            if (status != -2) endScript(stopOutcomeOf(status));
            break;
        }
        case state::cancelled:
            text_ = "Upgrade cancelled";
            state_ = state::finished;
            break;
    }
    // The update folder is the next update's once this one has finished, however it ended;
    // Ctrl-C ends the menu again.
    if (state_ == state::finished) {
        lock_.reset();
        interrupt_.reset();
    }
    const bool changed = state_ != was || text_.size() != before;
    unshown_ = unshown_ || changed;
    return changed;
}

void softwareUpdate::startTransfer(const generic_cfg* cfg) {
    ip_addr_s host{};
    char file[128] = {};
    if (!cfg || cfg->getIpValue(hostItem, &host) != 0 || cfg->getStringValue(fileItem, file, sizeof file, true) != 0) {
        text_ = "Error! No update settings";
        state_ = state::finished;
        return;
    }
    std::copy(host.addr, host.addr + 4, host_);
    file_ = file;
    // The name reaches the tftp client and the file system: only a plain name goes on.
    if (!validUpdateFile(file_)) {
        text_ = "Error! Invalid update file name";
        state_ = state::finished;
        return;
    }
    std::string refusal;
    lock_ = takeUpdateLock(folder, refusal);
    if (!lock_.valid()) {
        text_ = refusal;
        state_ = state::finished;
        return;
    }
    char address[16];
    std::snprintf(address, sizeof address, "%u.%u.%u.%u", host_[0], host_[1], host_[2], host_[3]);
    transferTail_.clear();
    // The tool transfers under the lock handed to it.
    state_ = startCommand({tool, "-t", address, file_}, lock_.get(), systemActions::session::shared) ? state::transfer
                                                                                                       : state::finished;
}

void softwareUpdate::showProgress() {
    const std::string path = std::string(folder) + "/" + updateLocalName(file_);
    const long long size = fileSize(path);
    if (size > 0) sizeText_ = sizeText(static_cast<uint64_t>(size));
    char text[160];
    std::snprintf(text, sizeof text, "Downloaded %s\nIP: %u.%u.%u.%u\n%s", sizeText_.c_str(), host_[0], host_[1],
                  host_[2], host_[3], file_.c_str());
    text_ = text;
}

void softwareUpdate::endTransfer(int status) {
    // Its last words, the reason of a failure among them, are in the pipe.
    drain();
    keepDraining();
    // The progress shows once more at the end, so that a transfer quicker than a redraw
    // shows what it fetched rather than "Downloading".
    showProgress();
    state_ = state::finished;
    const long long size = fileSize(std::string(folder) + "/" + updateLocalName(file_));
    if (size <= 0 || status != 0) {
        // The tool says why it fetched or unpacked nothing; the script of a refused package
        // never runs.
        append(size < 0 ? "\nError! No Such File" : "\nError Downloading File(s)");
        if (status != 0) append("\n" + lastLineOf(transferTail_));
        return;
    }
    const std::string script = std::string(folder) + "/update.sh";
    struct stat st {};
    if (lstat(script.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return;
    // The tool handed the lock runs the script without it and holds it for as long as the
    // script runs, whether or not the menu lives on, and never lets a process the script
    // leaves in the background hold it (a restarted service would hold it for good); once
    // told to stop the script, it holds it until nothing of the script's session runs. It
    // runs in a session of its own, away from the menu's terminal, whose hang-up ends the
    // menu only, and the script in another, both ignoring SIGPIPE, so that once the menu
    // is gone (killed, or ended) a line they print fails instead of ending them: the update
    // runs to its end, and a service it restarted lives on. The script's output starts on a
    // line of its own, below the file name.
    if (startCommand({tool, "--run_update"}, lock_.get(), systemActions::session::own)) {
        append("\n");
        outputStart_ = text_.size();
        state_ = state::script;
        interrupt_ = std::make_unique<interruptDiversion>();
    }
}

void softwareUpdate::endScript(const std::string& outcome) {
    // What it printed before it ended is in the pipe; what it left behind may keep
    // writing there after the outcome.
    drain();
    keepDraining();
    appendOutcome(outcome);
    state_ = state::finished;
}

void softwareUpdate::startStop() {
    // The tool is this process's child, unreaped until its end is taken: the signal cannot
    // reach another process that took its id.
    const int error = machine().signalProcess(pid_, SIGTERM);
    if (error != 0) {
        append("\nError! Cannot stop update.sh: " + std::string(std::strerror(error)));
        return;
    }
    state_ = state::stopping;
}

bool softwareUpdate::startCommand(const std::vector<std::string>& argv, int handed, systemActions::session where) {
    int pid = -1;
    int fd = -1;
    const int error = machine().startPipedProcess(argv, handed, where, &pid, &fd);
    if (error != 0) {
        append("\nError! Cannot run " + argv[0] + ": " + std::strerror(error));
        return false;
    }
    pid_ = pid;
    output_.reset(fd);
    return true;
}

int softwareUpdate::endedCommand() {
    if (pid_ < 0) return -1;
    int status = -1;
    const int result = machine().collectProcess(pid_, &status);
    if (result == EAGAIN) return -2;
    pid_ = -1;
    return result == 0 ? status : -1;
}

void softwareUpdate::drain() {
    if (!output_.valid()) return;
    const bool open = readAvailable(output_.get(), [this](const std::string& got) {
        if (state_ == state::script || state_ == state::stopping) {
            append(got);
            return;
        }
        transferTail_ += got;
        if (transferTail_.size() > tailSize) transferTail_.erase(0, transferTail_.size() - tailSize);
    });
    // At the output's end; the command's end is told by its process, not by its output.
    if (!open) output_.reset();
}

void softwareUpdate::keepDraining() {
    if (output_.valid()) leftBehind_.push_back(std::move(output_));
}

void softwareUpdate::drainLeftBehind() {
    // Closed at their end only: a writer that finds no reader dies of SIGPIPE.
    leftBehind_.erase(std::remove_if(leftBehind_.begin(), leftBehind_.end(),
                                     [](const uniqueFd& output) {
                                         return !readAvailable(output.get(), [](const std::string&) {});
                                     }),
                      leftBehind_.end());
}

void softwareUpdate::appendOutcome(const std::string& outcome) {
    // Shown even after output that filled the text, on a line of its own: the oldest
    // output gives way, in whole lines, for the outcome and a line end before it.
    const size_t room = textSize - 1 - outcome.size() - 1;
    if (text_.size() > room) {
        const size_t lastCut = text_.find('\n', outputStart_ + (text_.size() - room) - 1);
        text_.erase(outputStart_, lastCut == std::string::npos ? std::string::npos : lastCut + 1 - outputStart_);
    }
    if (!text_.empty() && text_.back() != '\n') text_ += '\n';
    text_ += outcome;
}

void softwareUpdate::append(const std::string& more) {
    const size_t room = textSize - 1 - std::min(text_.size(), textSize - 1);
    text_ += more.substr(0, room);
}
