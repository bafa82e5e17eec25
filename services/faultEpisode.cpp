// Once-per-episode fault reports.
#include "services/faultEpisode.h"

#include <cinttypes>
#include <utility>

#include "services/clock.h"
#include "services/errTrcLog.h"

namespace {

constexpr int warningLevel = 4;  // syslog's LOG_WARNING: reported, never fatal
constexpr int noticeLevel = 5;   // syslog's LOG_NOTICE

faultEpisode::reporter errorLogLines(const std::string& what) {
    return {[what](const char* detail) {
                if (ErrTrcLog* log = processLog()) log_message(log, warningLevel, "%s: %s", what.c_str(), detail);
            },
            [what](const char* detail, uint64_t count) {
                if (ErrTrcLog* log = processLog())
                    log_message(log, noticeLevel, "%s: %s after %" PRIu64 " occurrence%s", what.c_str(), detail,
                                count, count == 1 ? "" : "s");
            }};
}

}  // namespace

faultEpisode::faultEpisode(std::string what, int quietSeconds)
    : faultEpisode(errorLogLines(what), quietSeconds) {}

faultEpisode::faultEpisode(reporter report, int quietSeconds)
    : report_(std::move(report)), quietUs_(int64_t{quietSeconds} * 1000000) {}

bool faultEpisode::quietLocked(int64_t now) const { return active_ && quietUs_ > 0 && now - lastUs_ >= quietUs_; }

void faultEpisode::occurred(const char* detail) {
    std::lock_guard<std::mutex> held(lock_);
    const int64_t now = monotonicUs();
    if (quietLocked(now)) endLocked("quiet again");
    lastUs_ = now;
    if (active_) {
        ++count_;
        return;
    }
    active_ = true;
    count_ = 1;
    ++episodes_;
    if (report_.opened) report_.opened(detail);
}

void faultEpisode::cleared(const char* detail) {
    std::lock_guard<std::mutex> held(lock_);
    endLocked(detail);
}

void faultEpisode::expire() {
    std::lock_guard<std::mutex> held(lock_);
    if (quietLocked(monotonicUs())) endLocked("quiet again");
}

int64_t faultEpisode::usUntilQuiet() const {
    std::lock_guard<std::mutex> held(lock_);
    if (!active_ || quietUs_ <= 0) return -1;
    const int64_t left = lastUs_ + quietUs_ - monotonicUs();
    return left > 0 ? left : 0;
}

void faultEpisode::endLocked(const char* detail) {
    if (!active_) return;
    active_ = false;
    if (report_.ended) report_.ended(detail, count_);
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
