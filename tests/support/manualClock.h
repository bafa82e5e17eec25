// A clock whose time moves only when the test moves it; a thread that sleeps on it
// blocks until the test has moved the time past its wake-up, so a test can step a paced
// thread through its schedule and see where it waits. Installed for the life of the
// object.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "services/clock.h"

class manualClock final : public clockSource {
public:
    explicit manualClock(int64_t monotonicUs = 1000000);
    ~manualClock() override;

    timespec monotonic() const override;
    timeval wall() const override;
    void sleepUs(int64_t microseconds) const override;

    int64_t nowUs() const;
    void advanceUs(int64_t microseconds);
    // Waits (at most the time-out, real time) until a thread sleeps on the clock; returns
    // its wake-up time, or -1 when none came.
    int64_t waitForSleeper(int timeoutMs = 20000) const;
    // From now on a sleep moves the time itself and returns at once (to let threads end).
    void runFree();

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    mutable int64_t nowUs_;
    mutable int64_t sleeperWakeUs_ = -1;  // the wake-up of a thread asleep, or -1
    bool free_ = false;
};
