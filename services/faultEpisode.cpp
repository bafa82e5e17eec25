// Once-per-episode fault reports.
#include "services/faultEpisode.h"

#include <cinttypes>
#include <utility>

#include "services/clock.h"
#include "services/errTrcLog.h"

namespace {

constexpr int warningLevel = 4;  // syslog's LOG_WARNING: reported, never fatal
constexpr int noticeLevel = 5;   // syslog's LOG_NOTICE

}  // namespace

// The factor is widened before multiplying; in 32 bits, anything above 2147 seconds would
// overflow.
faultEpisode::faultEpisode(std::string what, int quietSeconds)
    : what_(std::move(what)), quietUs_(int64_t{quietSeconds} * 1000000) {}

// The caller must hold lock_. With a quiet period of 10 seconds and the last occurrence at
// 5000000, the episode counts as quiet from 15000000 on.
bool faultEpisode::quietLocked(int64_t now) const { return active_ && quietUs_ > 0 && now - lastUs_ >= quietUs_; }

bool faultEpisode::occurred(const char* detail) { return occurred(detail, monotonicUs()); }

bool faultEpisode::occurred(const char* detail, int64_t now) {
    std::lock_guard<std::mutex> held(lock_);
    // This must come before lastUs_ is overwritten, or the gap would be lost. It clears active_,
    // so the present occurrence then begins a new episode.
    if (quietLocked(now)) endLocked("quiet again");
    lastUs_ = now;
    if (active_) {
        ++count_;
        return false;
    }
    active_ = true;
    count_ = 1;
    ++episodes_;
    ErrTrcLog* log = processLog();
    // A null detail suppresses only the line; the episode has begun and is counted all the same.
    if (log && detail) log_message(log, warningLevel, "%s: %s", what_.c_str(), detail);
    return true;
}

void faultEpisode::cleared(const char* detail) {
    std::lock_guard<std::mutex> held(lock_);
    endLocked(detail);
}

void faultEpisode::expire() { expire(monotonicUs()); }

void faultEpisode::expire(int64_t nowUs) {
    std::lock_guard<std::mutex> held(lock_);
    if (quietLocked(nowUs)) endLocked("quiet again");
}

int64_t faultEpisode::usUntilQuiet() const {
    std::lock_guard<std::mutex> held(lock_);
    if (!active_ || quietUs_ <= 0) return -1;
    const int64_t left = lastUs_ + quietUs_ - monotonicUs();
    // A period that has already run out gives 0, meaning due now, and so stays distinct from the
    // -1 for no such end.
    return left > 0 ? left : 0;
}

void faultEpisode::endLocked(const char* detail) {
    // With no open episode nothing is logged, so an owner may call cleared() after each success.
    if (!active_) return;
    // count_ is kept, so occurrences() still answers for the ended episode until the next one sets
    // it to 1.
    active_ = false;
    if (ErrTrcLog* log = processLog())
        log_message(log, noticeLevel, "%s: %s after %" PRIu64 " occurrence%s", what_.c_str(), detail, count_,
                    count_ == 1 ? "" : "s");
}

bool faultEpisode::active() const {
    std::lock_guard<std::mutex> held(lock_);
    return active_;
}

uint64_t faultEpisode::occurrences() const {
    std::lock_guard<std::mutex> held(lock_);
    return count_;
}

uint64_t faultEpisode::episodes() const {
    std::lock_guard<std::mutex> held(lock_);
    return episodes_;
}

int64_t usUntilFirstQuiet(std::initializer_list<const faultEpisode*> episodes) {
    int64_t first = -1;
    for (const faultEpisode* episode : episodes) {
        const int64_t left = episode->usUntilQuiet();
        // Negative values mean that an episode cannot end by quiet and are passed over: -1,
        // 4000000 and 1500000 give 1500000. An empty list gives -1.
        if (left >= 0 && (first < 0 || left < first)) first = left;
    }
    return first;
}
