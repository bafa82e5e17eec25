// A clock whose time moves only when the test moves it, while threads that sleep on it
// wait a little real time (at most a millisecond per sleep) and look again: for tests
// that step the main thread through simulated time beside threads that must stay idle
// and cheap. Installed for the life of the object.
#pragma once

#include <atomic>
#include <cstdint>

#include "services/clock.h"

class steppedClock final : public clockSource {
public:
    explicit steppedClock(int64_t monotonicUs = 1000000);
    ~steppedClock() override;

    timespec monotonic() const override;
    timeval wall() const override;
    void sleepUs(int64_t microseconds) const override;

    void advanceUs(int64_t microseconds) { nowUs_ += microseconds; }
    int64_t nowUs() const { return nowUs_.load(); }

private:
    std::atomic<int64_t> nowUs_;
};
