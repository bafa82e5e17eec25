// The simulated clock of the tests.
#include "fakeClock.h"

// Keeps a simulated monotonic time plus an offset to wall time, and is the installed clock source
// from construction to destruction. Reading monotonic() may step the time, whereas wall() only
// adds the offset; a sleep advances both at once.
fakeClock::fakeClock(int64_t monotonicUs, int64_t wallSeconds)
    : monotonicUs_(monotonicUs), wallOffsetUs_(wallSeconds * 1000000 - monotonicUs) {
    setClockSource(this);
}

fakeClock::~fakeClock() { setClockSource(nullptr); }

timespec fakeClock::monotonic() const {
    // fetch_add returns the time before the step.
    const int64_t us = monotonicUs_.fetch_add(stepPerReadUs_.load());
    return timespecOfUs(us);
}

timeval fakeClock::wall() const {
    const int64_t us = wallOffsetUs_.load() + monotonicUs_.load();
    return timevalOfUs(us);
}

void fakeClock::sleepUs(int64_t microseconds) const {
    if (microseconds > 0) advanceUs(microseconds);
}

void fakeClock::advanceUs(int64_t microseconds) const { monotonicUs_ += microseconds; }

void fakeClock::setMonotonicUs(int64_t microseconds) {
    // Wall time is kept across the jump: time 10 with offset 90 becomes time 40 with offset 60.
    const int64_t wallUs = wallOffsetUs_.load() + monotonicUs_.load();
    monotonicUs_ = microseconds;
    wallOffsetUs_ = wallUs - microseconds;
}

void fakeClock::setWallSeconds(int64_t seconds) {
    wallOffsetUs_ = seconds * 1000000 - monotonicUs_.load();
}

void fakeClock::setStepPerReadUs(int64_t microseconds) { stepPerReadUs_ = microseconds; }
