// The stepped clock of the paced-thread tests.
#include "manualClock.h"

#include <chrono>

// Installs itself as the clock source and lets a test and a sleeping thread take turns through one
// mutex and one condition variable. The sleeper publishes its wake-up time and blocks; the test
// waits for that, then advances the time. There is one wake-up slot, so one thread may sleep at a
// time.
manualClock::manualClock(int64_t monotonicUs) : nowUs_(monotonicUs) { setClockSource(this); }

manualClock::~manualClock() { setClockSource(nullptr); }

timespec manualClock::monotonic() const {
    const int64_t us = nowUs();
    return timespecOfUs(us);
}

timeval manualClock::wall() const {
    const int64_t us = nowUs();
    return timevalOfUs(us);
}

void manualClock::sleepUs(int64_t microseconds) const {
    std::unique_lock<std::mutex> hold(lock_);
    // A negative sleep counts as zero, and its wait below ends at once.
    const int64_t wake = nowUs_ + (microseconds > 0 ? microseconds : 0);
    if (free_) {
        nowUs_ = wake;
        return;
    }
    sleeperWakeUs_ = wake;
    changed_.notify_all();
    changed_.wait(hold, [&] { return free_ || nowUs_ >= wake; });
    // Released by runFree before its time, the sleeper moves the clock to its own wake-up.
    if (nowUs_ < wake) nowUs_ = wake;
    sleeperWakeUs_ = -1;
    changed_.notify_all();
}

int64_t manualClock::nowUs() const {
    std::lock_guard<std::mutex> hold(lock_);
    return nowUs_;
}

void manualClock::advanceUs(int64_t microseconds) {
    std::unique_lock<std::mutex> hold(lock_);
    nowUs_ += microseconds;
    // The sleeper that this wakes has woken and gone before the test goes on.
    if (sleeperWakeUs_ >= 0 && sleeperWakeUs_ <= nowUs_) changed_.notify_all();
    // Without this wait, a following waitForSleeper could return the old wake-up. A later wake-up
    // also ends it, since the thread may already be asleep again.
    changed_.wait_for(hold, std::chrono::seconds(20),
                      [&] { return sleeperWakeUs_ < 0 || sleeperWakeUs_ > nowUs_; });
}

int64_t manualClock::waitForSleeper(int timeoutMs) const {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return sleeperWakeUs_ >= 0; });
    return sleeperWakeUs_;
}

void manualClock::runFree() {
    std::lock_guard<std::mutex> hold(lock_);
    free_ = true;
    changed_.notify_all();
}
