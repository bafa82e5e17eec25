// The stepped clock of the audio control's tests.
#include "steppedClock.h"

#include <time.h>

#include <algorithm>

steppedClock::steppedClock(int64_t monotonicUs) : nowUs_(monotonicUs) { setClockSource(this); }

steppedClock::~steppedClock() { setClockSource(nullptr); }

timespec steppedClock::monotonic() const {
    const int64_t us = nowUs_.load();
    return {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
}

timeval steppedClock::wall() const {
    const int64_t us = nowUs_.load();
    return {static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
}

void steppedClock::sleepUs(int64_t microseconds) const {
    const int64_t realUs = std::clamp<int64_t>(microseconds, 0, 1000);
    const timespec pause{0, static_cast<long>(realUs * 1000)};
    nanosleep(&pause, nullptr);
}
