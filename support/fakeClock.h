// A clock that moves only when told to (or by a fixed step per reading), installed for
// the life of the object.
#pragma once

#include <atomic>
#include <cstdint>

#include "services/clock.h"

class fakeClock final : public clockSource {
public:
    explicit fakeClock(int64_t monotonicUs = 1000000, int64_t wallSeconds = 1700000000);
    ~fakeClock() override;

    timespec monotonic() const override;
    timeval wall() const override;
    void sleepUs(int64_t microseconds) const override;  // advances the clock

    void advanceUs(int64_t microseconds) const;
    void setMonotonicUs(int64_t microseconds);
    void setWallSeconds(int64_t seconds);
    // Every reading of the monotonic clock advances it by this much afterwards.
    void setStepPerReadUs(int64_t microseconds);
    int64_t nowUs() const { return monotonicUs_.load(); }

private:
    mutable std::atomic<int64_t> monotonicUs_;
    std::atomic<int64_t> wallOffsetUs_;  // wall = offset + monotonic
    std::atomic<int64_t> stepPerReadUs_{0};
};
