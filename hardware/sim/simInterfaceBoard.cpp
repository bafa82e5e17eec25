// The simulated interface board: the board's half of the link.
#include "hardware/sim/simInterfaceBoard.h"

#include "services/clock.h"

namespace {

// The board's frames start with its address and then the unit's; the unit's the other
// way round. A frame: the two addresses, type, count, data, a 16-bit check that brings
// the sum of all its bytes to zero.
constexpr uint8_t fromBoard[2] = {0x01, 0x02};
constexpr uint8_t fromUnit[2] = {0x02, 0x01};
constexpr size_t headerBytes = 4;
// A frame carries this many bytes after its data, high byte first. With the header that makes 6
// bytes the shortest frame, one whose count is 0.
constexpr size_t checkBytes = 2;
constexpr size_t longestData = 255;
// Bit of the fourth configuration byte that turns the watchdog on; poll tests it.
constexpr uint8_t watchdogFlag = 0x08;

// The sum wraps at 16 bits on purpose: a good frame's sum and its check add up to 0x10000, which
// wraps to zero.
uint16_t byteSum(const uint8_t* data, size_t count) {
    uint16_t sum = 0;
    for (size_t k = 0; k < count; ++k) sum = static_cast<uint16_t>(sum + data[k]);
    return sum;
}

}  // namespace

simInterfaceBoard::simInterfaceBoard(sender toUnit) : toUnit_(std::move(toUnit)), lastFedUs_(monotonicUs()) {}

void simInterfaceBoard::setVersion(uint8_t version) {
    std::lock_guard<std::mutex> hold(lock_);
    version_ = version;
}

void simInterfaceBoard::setInputs(uint16_t word) {
    std::lock_guard<std::mutex> hold(lock_);
    inputs_ = word;
}

// Zero or less sends answers at once. Answers already queued keep the time they were given.
void simInterfaceBoard::setAnswerDelayUs(int64_t delay) {
    std::lock_guard<std::mutex> hold(lock_);
    answerDelayUs_ = delay;
}

void simInterfaceBoard::setSilent(bool silent) {
    std::lock_guard<std::mutex> hold(lock_);
    silent_ = silent;
}

void simInterfaceBoard::setWatchdogPeriodUs(int64_t period) {
    std::lock_guard<std::mutex> hold(lock_);
    watchdogPeriodUs_ = period;
}

void simInterfaceBoard::setShutdownDelayUs(int64_t delay) {
    std::lock_guard<std::mutex> hold(lock_);
    shutdownDelayUs_ = delay;
}

// Stays armed until sendNow next builds a frame, be it an answer, a delayed answer or one of the
// board's own. sendRaw neither uses nor clears it.
void simInterfaceBoard::spoilNext(spoil how) {
    std::lock_guard<std::mutex> hold(lock_);
    spoil_ = how;
}

// The sender runs with lock_ held, here and wherever sendNow is reached, so it must not call back
// into the board on the same thread.
void simInterfaceBoard::sendRequest() {
    std::lock_guard<std::mutex> hold(lock_);
    sendNow(0, {});
}

void simInterfaceBoard::sendPowerRequest(bool request) {
    std::lock_guard<std::mutex> hold(lock_);
    sendNow(8, {static_cast<uint8_t>(request ? 1 : 0)});
}

void simInterfaceBoard::sendReadback() {
    std::lock_guard<std::mutex> hold(lock_);
    sendNow(3, {static_cast<uint8_t>(outputs_ >> 8), static_cast<uint8_t>(outputs_ & 0xFF)});
}

void simInterfaceBoard::sendRaw(const bytes& data) { toUnit_(data.data(), data.size()); }

// Bytes gather in scan_, so a frame may arrive in any number of pieces. Example: 02 01 00 00 FF FD
// is a request without data; its first four bytes sum to 3, and 3 + 0xFFFD wraps to zero, so
// takeFrame gets it and queues or sends the version.
void simInterfaceBoard::heard(const uint8_t* data, size_t count) {
    std::lock_guard<std::mutex> hold(lock_);
    scan_.insert(scan_.end(), data, data + count);
    size_t at = 0;
    while (scan_.size() - at >= headerBytes + checkBytes) {
        if (scan_[at] != fromUnit[0] || scan_[at + 1] != fromUnit[1]) {
            ++at;
            continue;
        }
        const size_t whole = headerBytes + scan_[at + 3] + checkBytes;
        // The count byte has arrived but the rest has not: keep everything from the header on for
        // the next call.
        if (scan_.size() - at < whole) break;
        const uint8_t* frame = scan_.data() + at;
        const uint16_t check = static_cast<uint16_t>(frame[whole - 2] << 8 | frame[whole - 1]);
        if (static_cast<uint16_t>(byteSum(frame, whole - checkBytes) + check) != 0) {
            ++spoiltHeard_;
            // Step one byte, not the whole length: the count itself may be wrong, and a good frame
            // may begin inside the bytes it claims.
            ++at;
            continue;
        }
        takeFrame(bytes(frame, frame + whole));
        at += whole;
    }
    scan_.erase(scan_.begin(), scan_.begin() + static_cast<std::ptrdiff_t>(at));
}

// Called with lock_ held. Each frame with a good check feeds the watchdog and rearms it, whatever
// its type and even while the board is silent.
void simInterfaceBoard::takeFrame(const bytes& frame) {
    const uint8_t type = frame[2];
    const uint8_t* data = frame.data() + headerBytes;
    const size_t count = frame[3];
    if (heardFrames_.size() == framesKept) heardFrames_.pop_front();
    heardFrames_.push_back(frame);
    lastFedUs_ = monotonicUs();
    watchdogStarved_ = false;
    switch (type) {
    case 0:
        answer(1, {version_});
        break;
    case 4:
        answer(5, {static_cast<uint8_t>(inputs_ >> 8), static_cast<uint8_t>(inputs_ & 0xFF)});
        break;
    case 6:
        // High byte first: data 12 34 gives 0x1234. Shorter data leaves the word as it was, yet
        // the version is still sent in answer.
        if (count >= 2) outputs_ = static_cast<uint16_t>(data[0] << 8 | data[1]);
        answer(1, {version_});
        break;
    case 7:
        configuration_.assign(data, data + count);
        answer(1, {version_});
        break;
    case 10:
        // Gets no answer. A repeated command starts the delay afresh and replaces the restart
        // choice; one without data changes nothing.
        if (count >= 1) {
            shutdownRestart_ = data[0] != 0;
            shutdownAtUs_ = monotonicUs() + shutdownDelayUs_;
        }
        break;
    default:
        break;  // 1 and 9 only acknowledge the board; they are recorded above
    }
}

void simInterfaceBoard::answer(uint8_t type, const bytes& data) {
    // Silence is judged when the request arrives, so answers already queued still go out from
    // poll.
    if (silent_) return;
    if (answerDelayUs_ <= 0) {
        sendNow(type, data);
        return;
    }
    // The queue holds the type followed by the data, not a finished frame; poll takes them apart
    // and sendNow frames them then.
    bytes parts{type};
    parts.insert(parts.end(), data.begin(), data.end());
    due_.push_back({monotonicUs() + answerDelayUs_, parts});
}

void simInterfaceBoard::sendNow(uint8_t type, const bytes& data) {
    bytes frame{fromBoard[0], fromBoard[1], type, static_cast<uint8_t>(data.size() > longestData ? longestData : data.size())};
    frame.insert(frame.end(), data.begin(), data.end());
    // Example: version 2 goes out as 01 02 01 01 02, which sums to 7, so the check is 0xFFF9.
    const uint16_t check = static_cast<uint16_t>(0x10000 - byteSum(frame.data(), frame.size()));
    frame.push_back(static_cast<uint8_t>(check >> 8));
    frame.push_back(static_cast<uint8_t>(check & 0xFF));
    // The exclusive-or with a nonzero value changes the last byte whatever it was, so the check
    // cannot hold.
    if (spoil_ == spoil::checksum) frame.back() = static_cast<uint8_t>(frame.back() ^ 0x5A);
    if (spoil_ == spoil::truncated) frame.resize(frame.size() / 2);
    spoil_ = spoil::none;
    toUnit_(frame.data(), frame.size());
}

void simInterfaceBoard::poll() {
    std::lock_guard<std::mutex> hold(lock_);
    const int64_t now = monotonicUs();
    // The index stays put after an erase, since the next entry has moved into its place. The whole
    // queue is looked through, because an answer queued later with a shorter delay can be due
    // first.
    for (size_t k = 0; k < due_.size();) {
        if (due_[k].atUs > now) {
            ++k;
            continue;
        }
        // Copied out, as the erase below destroys the entry.
        const bytes parts = due_[k].frame;
        due_.erase(due_.begin() + static_cast<std::ptrdiff_t>(k));
        sendNow(parts[0], bytes(parts.begin() + 1, parts.end()));
    }
    // Nothing is watched until a configuration of at least four bytes with the flag set has
    // arrived.
    const bool watching = !configuration_.empty() && configuration_.size() >= 4 && (configuration_[3] & watchdogFlag);
    // One event for each starvation: the mark stays set until takeFrame clears it with the next
    // good frame.
    if (watching && !watchdogStarved_ && now - lastFedUs_ > watchdogPeriodUs_) {
        watchdogStarved_ = true;
        events_.push_back({eventKind::watchdogFired, now});
    }
    if (shutdownAtUs_ >= 0 && now >= shutdownAtUs_) {
        // -1 means none pending; cleared here so that one command gives one event.
        shutdownAtUs_ = -1;
        events_.push_back({shutdownRestart_ ? eventKind::restart : eventKind::powerOff, now});
    }
}

uint16_t simInterfaceBoard::outputWord() const {
    std::lock_guard<std::mutex> hold(lock_);
    return outputs_;
}

simInterfaceBoard::bytes simInterfaceBoard::configuration() const {
    std::lock_guard<std::mutex> hold(lock_);
    return configuration_;
}

std::vector<simInterfaceBoard::bytes> simInterfaceBoard::heardFrames() const {
    std::lock_guard<std::mutex> hold(lock_);
    return {heardFrames_.begin(), heardFrames_.end()};
}

std::vector<int> simInterfaceBoard::heardTypes() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<int> types;
    for (const bytes& frame : heardFrames_) types.push_back(frame[2]);
    return types;
}

std::vector<simInterfaceBoard::event> simInterfaceBoard::events() const {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
}

int simInterfaceBoard::spoiltFramesHeard() const {
    std::lock_guard<std::mutex> hold(lock_);
    return spoiltHeard_;
}
