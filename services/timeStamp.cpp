// Monotonic time stamps and their arithmetic.
#include "services/timeStamp.h"

#include "services/clock.h"

// Keeps time as 32-bit seconds and microseconds. getTimeStamp is the one place that reads the
// clock, and the elapsed functions subtract a stored stamp from its result through timeStampDiff,
// differing in the unit they return. Sums and differences correct by one second at most, so both
// operands need usec within 0 to 999999.
int getTimeStamp(timeStamp* stamp, void*) {
    const timespec now = activeClock().monotonic();
    stamp->sec = static_cast<int32_t>(now.tv_sec);
    stamp->usec = static_cast<int32_t>(now.tv_nsec / 1000);
    return 0;
}

timeStamp timeStampNow() {
    timeStamp stamp{};
    getTimeStamp(&stamp);
    return stamp;
}

timeStamp timeStampDiff(const timeStamp& a, const timeStamp& b) {
    timeStamp d{a.sec - b.sec, a.usec - b.usec};
    // {5, 200000} - {3, 700000} gives {2, -500000} and, after the borrow, {1, 500000}. A negative
    // difference keeps usec positive: minus half a second is {-1, 500000}.
    if (d.usec < 0) {
        d.usec += 1000000;
        d.sec -= 1;
    }
    return d;
}

timeStamp timeStampAdd(const timeStamp& a, const timeStamp& b) {
    timeStamp s{a.sec + b.sec, a.usec + b.usec};
    if (s.usec > 999999) {
        s.usec -= 1000000;
        s.sec += 1;
    }
    return s;
}

int64_t timeStampToUs(const timeStamp& t) {
    // Widened before multiplying, as 32 bits hold only about 35 minutes of microseconds.
    return static_cast<int64_t>(t.sec) * 1000000 + t.usec;
}

int64_t usBetween(const timeStamp& later, const timeStamp& earlier) {
    return timeStampToUs(timeStampDiff(later, earlier));
}

bool timeStampLater(const timeStamp& a, const timeStamp& b) {
    return a.sec > b.sec || (a.sec == b.sec && a.usec > b.usec);
}

namespace {
timeStamp sinceStamp(const timeStamp* stamp) {
    return timeStampDiff(timeStampNow(), *stamp);
}
}  // namespace

float elapsedSecondsF(const timeStamp* stamp) {
    const timeStamp d = sinceStamp(stamp);
    return static_cast<float>(d.sec) + static_cast<float>(d.usec) / 1000000.0f;
}

int32_t elapsedSeconds(const timeStamp* stamp) { return sinceStamp(stamp).sec; }

int32_t elapsedMs(const timeStamp* stamp) {
    const timeStamp d = sinceStamp(stamp);
    // The 32-bit result covers intervals of up to about 24 days.
    return d.sec * 1000 + d.usec / 1000;
}

int64_t elapsedUs(const timeStamp* stamp) { return timeStampToUs(sinceStamp(stamp)); }

int32_t elapsedMsRestamp(const timeStamp* stamp, timeStamp* now) {
    // now must not be the same object as stamp, which would be overwritten before the subtraction.
    getTimeStamp(now);
    const timeStamp d = timeStampDiff(*now, *stamp);
    return d.sec * 1000 + d.usec / 1000;
}
