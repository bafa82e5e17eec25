// Recorders of machine actions and syslog entries.
#include "recorders.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>

// Turns machine actions and syslog calls into stored entries that tests read back. Most machine
// actions build a list of words and pass it to runCommand, which stores it and looks up the result
// by its first word, so a test sets exit statuses before the action runs. The constructor installs
// the object as the system actions and the destructor installs null, so it must outlive the code
// that acts through it. Each recorder guards its data with a mutex that is not recursive, so
// methods must not hold it while calling others that lock.
recordingMachine::recordingMachine() { setSystemActions(this); }
recordingMachine::~recordingMachine() { setSystemActions(nullptr); }

int recordingMachine::runCommand(const std::vector<std::string>& argv) {
    std::lock_guard<std::mutex> hold(lock_);
    commands_.push_back(argv);
    // A program without a set status succeeds with 0, and so does an empty command, which is still
    // recorded.
    const auto it = argv.empty() ? exitStatus_.end() : exitStatus_.find(argv[0]);
    return it == exitStatus_.end() ? 0 : it->second;
}

int recordingMachine::startProcess(const std::vector<std::string>& argv, int* pid) {
    std::vector<std::string> line{"start"};
    line.insert(line.end(), argv.begin(), argv.end());
    // Called before the lock is taken here, because runCommand locks the same mutex. A status set
    // for "start" fails every start; one set for the program fails only its own. Either way no
    // process id is used up and *pid stays untouched.
    const int status = runCommand(line);
    if (status != 0) return status;
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = argv.empty() ? exitStatus_.end() : exitStatus_.find(argv[0]);
    if (it != exitStatus_.end() && it->second != 0) return it->second;
    *pid = nextPid_++;
    return 0;
}

int recordingMachine::stopProcess(int pid) { return runCommand({"stop", std::to_string(pid)}); }

int recordingMachine::writeFile(const std::string& path, const std::string& contents) {
    return runCommand({"write", path, contents});
}

namespace {
std::string dotted(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    // The address is in network byte order: inet_ntop reads its bytes as they lie in memory.
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}
}  // namespace

int recordingMachine::addStaticArpEntry(const char* interfaceName, uint32_t address, const uint8_t mac[6]) {
    // Six pairs of digits, five colons and the closing null: 12 + 5 + 1 = 18.
    char hw[18];
    snprintf(hw, sizeof hw, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return runCommand({"arp", "-i", interfaceName, "-s", dotted(address), hw});
}

int recordingMachine::deleteArpEntry(const char* interfaceName, uint32_t address) {
    return runCommand({"arp", "-i", interfaceName, "-d", dotted(address)});
}

int recordingMachine::setClock(const timeval& time) {
    return runCommand({"settimeofday", std::to_string(time.tv_sec), std::to_string(time.tv_usec)});
}

int recordingMachine::slewClock(const timeval& delta, timeval* outstanding) {
    if (outstanding) *outstanding = timeval{0, 0};
    return runCommand({"adjtime", std::to_string(delta.tv_sec), std::to_string(delta.tv_usec)});
}

int recordingMachine::changePriority(int increment) {
    // The result is dropped, so a status set for "nice" has no effect.
    runCommand({"nice", std::to_string(increment)});
    return 0;
}

int recordingMachine::useRealTimePolicy(int priority) {
    return runCommand({"realtime", std::to_string(priority)});
}

int recordingMachine::runCommandWith(const std::vector<std::string>& argv, const commandSetup& setup) {
    std::vector<std::string> line;
    // The semicolon sits on the directory, so the joined line reads "cd /tmp; ls".
    if (!setup.workingDirectory.empty()) line = {"cd", setup.workingDirectory + ";"};
    line.insert(line.end(), argv.begin(), argv.end());
    if (!setup.inputFile.empty()) line.insert(line.end(), {"<", setup.inputFile});
    if (setup.discardOutput) line.insert(line.end(), {">", "/dev/null"});
    const int status = runCommand(line);
    std::lock_guard<std::mutex> hold(lock_);
    // With a directory the recorded line starts with "cd", so runCommand looked up that word. A
    // status set for the program itself takes precedence here.
    const auto it = argv.empty() ? exitStatus_.end() : exitStatus_.find(argv[0]);
    return it == exitStatus_.end() ? status : it->second;
}

int recordingMachine::startPipedProcess(const std::vector<std::string>& argv, int, session, int* pid, int* output) {
    std::vector<std::string> line{"start-piped"};
    line.insert(line.end(), argv.begin(), argv.end());
    runCommand(line);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
    // With the write end closed at once, the reader meets end of file on its first read. The read
    // end stays open and is the caller's to close.
    close(ends[1]);
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = argv.empty() ? exitStatus_.end() : exitStatus_.find(argv[0]);
    *pid = nextPid_++;
    // The start itself reports success; the program's status waits here for collectProcess.
    endedWith_[*pid] = it == exitStatus_.end() ? 0 : it->second;
    *output = ends[0];
    return 0;
}

int recordingMachine::collectProcess(int pid, int* status) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = endedWith_.find(pid);
    // Each ended process can be collected once. A second try gives ECHILD, as does an id from
    // startProcess, which makes no entry.
    if (it == endedWith_.end()) return ECHILD;
    *status = it->second;
    endedWith_.erase(it);
    return 0;
}

std::vector<std::vector<std::string>> recordingMachine::commands() const {
    std::lock_guard<std::mutex> hold(lock_);
    return commands_;
}

std::vector<std::string> recordingMachine::commandLines() const {
    std::vector<std::string> lines;
    // Works on a copy that commands() makes under the lock, so the lock must not be held here.
    for (const auto& argv : commands()) {
        std::string line;
        for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
        lines.push_back(line);
    }
    return lines;
}

void recordingMachine::setExitStatus(const std::string& program, int status) {
    std::lock_guard<std::mutex> hold(lock_);
    exitStatus_[program] = status;
}

void recordingSyslog::open(const char*, int, int facility) {
    std::lock_guard<std::mutex> hold(lock_);
    ++opens_;
    facility_ = facility;
}

void recordingSyslog::send(int priority, const char* text) {
    std::lock_guard<std::mutex> hold(lock_);
    entries_.push_back({priority, text});
}

void recordingSyslog::close() {
    std::lock_guard<std::mutex> hold(lock_);
    ++closes_;
}

std::vector<recordingSyslog::entry> recordingSyslog::entries() const {
    std::lock_guard<std::mutex> hold(lock_);
    return entries_;
}

std::vector<std::string> recordingSyslog::reports() const {
    static const std::string mark = " - line ";
    std::vector<std::string> texts;
    for (const entry& e : entries()) {
        std::string text = e.text;
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
            size_t end = at + mark.size();
            while (end < text.size() && isdigit(static_cast<unsigned char>(text[end]))) ++end;
            if (end > at + mark.size() && end < text.size() && text[end] == ':') text.erase(at, end - at);
        }
        texts.push_back(text);
    }
    return texts;
}

int recordingSyslog::opens() const {
    std::lock_guard<std::mutex> hold(lock_);
    return opens_;
}

int recordingSyslog::closes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return closes_;
}

int recordingSyslog::openFacility() const {
    std::lock_guard<std::mutex> hold(lock_);
    return facility_;
}
