// The system clocks behind clockSource, and the switch to a replacement.
#include "services/clock.h"

#include <atomic>
#include <unistd.h>

namespace {

class systemClock final : public clockSource {
public:
    timespec monotonic() const override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return now;
    }
    timeval wall() const override {
        timeval now{};
        gettimeofday(&now, nullptr);
        return now;
    }
    void sleepUs(int64_t microseconds) const override {
        if (microseconds <= 0) return;
        timespec want{static_cast<time_t>(microseconds / 1000000),
                      static_cast<long>(microseconds % 1000000) * 1000};
        while (nanosleep(&want, &want) != 0) {
        }
    }
};

const systemClock theSystemClock;
std::atomic<const clockSource*> installed{nullptr};

}  // namespace

const clockSource& activeClock() {
    const clockSource* source = installed.load(std::memory_order_acquire);
    return source ? *source : theSystemClock;
}

void setClockSource(const clockSource* source) {
    installed.store(source, std::memory_order_release);
}
