// The stepped clock of the audio control's tests.
#include "steppedClock.h"

#include <time.h>

#include <algorithm>

// Serves both clock readings from one atomic counter that only advanceUs moves, so threads may
// read it while the test steps it.
steppedClock::steppedClock(int64_t monotonicUs) : nowUs_(monotonicUs) { setClockSource(this); }

steppedClock::~steppedClock() { setClockSource(nullptr); }

timespec steppedClock::monotonic() const {
    const int64_t us = nowUs_.load();
    return timespecOfUs(us);
}

timeval steppedClock::wall() const {
    const int64_t us = nowUs_.load();
    return timevalOfUs(us);
}

void steppedClock::sleepUs(int64_t microseconds) const {
    // The cap keeps the nanoseconds at 1000000 or less, and a negative sleep becomes zero.
    const int64_t realUs = std::clamp<int64_t>(microseconds, 0, 1000);
    const timespec pause{0, static_cast<long>(realUs * 1000)};
    nanosleep(&pause, nullptr);
}
