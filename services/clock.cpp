// The system clocks behind clockSource, and the switch to a replacement.
#include "services/clock.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "services/wakeSignal.h"

namespace {

// Reads the system's clocks and sleeps on them, unless a replacement is installed. The reading
// functions ask activeClock at each call, so setClockSource takes effect from the next reading.
// The base class builds sleepUntil and waitForWork on sleepUs, which is enough for a replacement;
// the system's source overrides both with real waits.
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
        timespec want = timespecOfUs(microseconds);
        // nanosleep writes the time left back into want, so a sleep cut short by a signal goes on
        // with the remainder.
        while (nanosleep(&want, &want) != 0) {
        }
    }
    void waitForWork(const wakeSignal& signal, int64_t boundUs, int64_t, const int* descriptors,
                     size_t count) const override {
        signal.wait(boundUs, descriptors, count);
    }
    void sleepUntil(const timespec& deadline) const override {
        // The deadline is absolute, so an interrupted sleep is repeated with the same argument.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
    }
};

const systemClock theSystemClock;
std::atomic<const clockSource*> installed{nullptr};

}  // namespace

void clockSource::sleepUntil(const timespec& deadline) const {
    const timespec now = monotonic();
    // The nanosecond part may be negative: from 4.9 s to 5.1 s gives 1000000 - 800000 = 200000 us.
    sleepUs((static_cast<int64_t>(deadline.tv_sec) - now.tv_sec) * 1000000 + (deadline.tv_nsec - now.tv_nsec) / 1000);
}

void clockSource::waitForWork(const wakeSignal& signal, int64_t, int64_t passUs, const int*, size_t) const {
    signal.clear();
    sleepUs(passUs);
}

const clockSource& activeClock() {
    // Acquire pairs with the release in setClockSource, so a thread that sees the pointer also
    // sees the object set up before it.
    const clockSource* source = installed.load(std::memory_order_acquire);
    return source ? *source : theSystemClock;
}

void setClockSource(const clockSource* source) {
    installed.store(source, std::memory_order_release);
}

int64_t monotonicUs() { return toMicroseconds(activeClock().monotonic()); }

int64_t wallUs() { return toMicroseconds(activeClock().wall()); }

int64_t toMicroseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000; }

int64_t toMicroseconds(const timeval& t) { return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec; }

timespec timespecOfUs(int64_t microseconds) {
    return {static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000};
}

timeval timevalOfUs(int64_t microseconds) {
    return {static_cast<time_t>(microseconds / 1000000), static_cast<suseconds_t>(microseconds % 1000000)};
}
