// The process's source of time. Everything that reads a clock or waits goes through
// it, so tests can run minutes of timers and time-outs in simulated time.
#pragma once

#include <cstdint>
#include <sys/time.h>
#include <time.h>

#include <cstddef>

class wakeSignal;

class clockSource {
public:
    virtual ~clockSource() = default;
    virtual timespec monotonic() const = 0;  // seconds since the system started
    virtual timeval wall() const = 0;        // the system's date and time
    virtual void sleepUs(int64_t microseconds) const = 0;
    // Sleeps until the monotonic clock reads the deadline. The system's clock sleeps to
    // the instant itself, so a late wake-up does not add to the next one.
    virtual void sleepUntil(const timespec& deadline) const;
    // The wait of a thread that found nothing to do: until the signal, a readable
    // descriptor, or boundUs (negative: no bound). A clock that only simulates time
    // cannot see other threads' events, so it sleeps passUs, the pass a polling thread
    // would sleep, and the thread looks again.
    virtual void waitForWork(const wakeSignal& signal, int64_t boundUs, int64_t passUs,
                             const int* descriptors = nullptr, size_t count = 0) const;
};

// The clock in use: the system's, unless a replacement is installed.
const clockSource& activeClock();

// Installs a replacement (tests); null returns to the system's clocks. The caller keeps
// ownership and must keep it alive while installed.
void setClockSource(const clockSource* source);

// The active clock's readings in microseconds.
int64_t monotonicUs();
int64_t wallUs();

// Clock readings in microseconds, and microseconds as clock readings.
int64_t toMicroseconds(const timespec& t);
int64_t toMicroseconds(const timeval& t);
timespec timespecOfUs(int64_t microseconds);
timeval timevalOfUs(int64_t microseconds);
