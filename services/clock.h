// The process's source of time. Everything that reads a clock or waits goes through
// it, so tests can run minutes of timers and time-outs in simulated time.
#pragma once

#include <cstdint>
#include <sys/time.h>
#include <time.h>

class clockSource {
public:
    virtual ~clockSource() = default;
    virtual timespec monotonic() const = 0;  // seconds since the system started
    virtual timeval wall() const = 0;        // the system's date and time
    virtual void sleepUs(int64_t microseconds) const = 0;
};

// The clock in use: the system's, unless a replacement is installed.
const clockSource& activeClock();

// Installs a replacement (tests); null returns to the system's clocks. The caller keeps
// ownership and must keep it alive while installed.
void setClockSource(const clockSource* source);
