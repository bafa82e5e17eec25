// What the loopback exciter hears of the running unit.
#include "heardByExciter.h"

#include "dataMessagePids.h"

heardByExciter::heardByExciter() : exciter_(testExciter::udp("127.0.0.1", 9000)) {
    // The handler runs on the exciter's own thread, so what it shares with the queries below goes
    // under lock_. If the exciter could not be set up, no handler is attached: ready() is false
    // and the queries report nothing heard.
    if (exciter_) exciter_->onArrival([this](const exciterPacket& p) { take(p); });
}

void heardByExciter::take(const exciterPacket& p) {
    if (!p.wellFormed) return;
    if (p.clMsg == exciterTimingMsg) {
        std::shared_ptr<timingReleaseCheck> release;
        {
            std::lock_guard<std::mutex> hold(lock_);
            // The kernel's arrival time is preferred; zero means it gave none, and the receiver's
            // own reading stands in.
            blockArrivalsUs_.push_back(p.kernelArrivalUs != 0 ? p.kernelArrivalUs : p.arrivalUs);
            // Copying the pointer under the lock lets the check run outside it, so queries don't
            // wait for it, and keeps the object alive if endReleaseCheck() swaps it out meanwhile.
            release = release_;
        }
        if (release) release->arrived(p);
        return;
    }
    takePids(p);
    takePsd(p);
}

void heardByExciter::takePids(const exciterPacket& p) {
    const uint8_t* pids = dataMessagePids(p);
    if (!pids) return;
    const sisTestPdu pdu = sisTestDecode(pids);
    if (!pdu.crcOk) return;
    std::lock_guard<std::mutex> hold(lock_);
    for (const sisTestMsg& m : pdu.messages) {
        const std::string before = texts_.stationMsg;
        texts_.take(m);
        // Only a changed text moves the time: a repeat of the same message keeps the moment it was
        // first heard.
        if (texts_.stationMsg != before) stationMessageSinceUs_ = p.arrivalUs;
        sisIds_.insert(m.msgId);
    }
}

// The PSD's text passes through its framing as it stands: only flag and escape bytes are
// escaped.
void heardByExciter::takePsd(const exciterPacket& p) {
    // audio_ is touched only here, on the receiving thread, so it needs no lock; psd_ is also read
    // by heardPsd().
    audio_.take(p);
    const std::vector<uint8_t>& psd = audio_.psd();
    std::lock_guard<std::mutex> hold(lock_);
    psd_.append(psd.begin(), psd.end());
}

size_t heardByExciter::blocks() {
    std::lock_guard<std::mutex> hold(lock_);
    return blockArrivalsUs_.size();
}

uint64_t heardByExciter::crcFailures() { return exciter_ ? exciter_->counts().crcFailures : 0; }

bool heardByExciter::blockArrivedAfter(int64_t us) {
    std::lock_guard<std::mutex> hold(lock_);
    return !blockArrivalsUs_.empty() && blockArrivalsUs_.back() > us;
}

std::vector<int> heardByExciter::blocksPerSecond(int64_t fromUs, int seconds) {
    std::vector<int> counts(static_cast<size_t>(seconds), 0);
    std::lock_guard<std::mutex> hold(lock_);
    for (const int64_t at : blockArrivalsUs_) {
        // Needed before the division, which truncates toward zero: an arrival 1 us before fromUs
        // would otherwise count in second 0. With fromUs 5000000, an arrival at 6500000 counts in
        // second 1.
        if (at < fromUs) continue;
        const int64_t second = (at - fromUs) / 1000000;
        if (second < seconds) ++counts[static_cast<size_t>(second)];
    }
    return counts;
}

void heardByExciter::checkReleases(const std::string& controlSocket) {
    auto release = std::make_shared<timingReleaseCheck>(controlSocket, timingReleaseCheck::checkedFrom::firstMessage);
    std::lock_guard<std::mutex> hold(lock_);
    release_ = std::move(release);
}

timingReleaseCheck::summary heardByExciter::endReleaseCheck() {
    std::shared_ptr<timingReleaseCheck> release;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The swap leaves release_ empty, so later timing messages are no longer checked and a
        // second call returns an empty summary.
        release.swap(release_);
    }
    return release ? release->counts() : timingReleaseCheck::summary{};
}

std::string heardByExciter::stationMessage() {
    std::lock_guard<std::mutex> hold(lock_);
    return texts_.stationMsg;
}

bool heardByExciter::stationMessageChecksumOk() {
    std::lock_guard<std::mutex> hold(lock_);
    return texts_.stationMsgChecksumOk;
}

size_t heardByExciter::stationMessagesHeard() {
    std::lock_guard<std::mutex> hold(lock_);
    return texts_.stationMsgsCompleted;
}

int64_t heardByExciter::stationMessageSinceUs() {
    std::lock_guard<std::mutex> hold(lock_);
    return stationMessageSinceUs_;
}

bool heardByExciter::heard(uint32_t sisMsgId) {
    std::lock_guard<std::mutex> hold(lock_);
    return sisIds_.count(sisMsgId) != 0;
}

bool heardByExciter::heardPsd(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    // Searching the whole accumulated text also finds one split across packets, and one heard long
    // before the call.
    return psd_.find(text) != std::string::npos;
}
