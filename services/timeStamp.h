// Monotonic time stamps {seconds, microseconds} and their arithmetic.
#pragma once

#include <cstdint>

struct timeStamp {
    int32_t sec;
    int32_t usec;  // 0..999999
};

// Fills the stamp from the monotonic clock; the second argument is ignored. Returns 0.
int getTimeStamp(timeStamp* stamp, void* ignored = nullptr);
// The present monotonic time.
timeStamp timeStampNow();

// a - b, borrowing a second when the microsecond part goes negative.
timeStamp timeStampDiff(const timeStamp& a, const timeStamp& b);
// a + b, carrying when the microsecond part exceeds 999999.
timeStamp timeStampAdd(const timeStamp& a, const timeStamp& b);
int64_t timeStampToUs(const timeStamp& t);
// The microseconds from earlier to later (negative when later is the earlier one).
int64_t usBetween(const timeStamp& later, const timeStamp& earlier);
bool timeStampLater(const timeStamp& a, const timeStamp& b);  // a strictly after b

float elapsedSecondsF(const timeStamp* stamp);
int32_t elapsedSeconds(const timeStamp* stamp);
int32_t elapsedMs(const timeStamp* stamp);
// 64-bit so that long intervals do not wrap.
int64_t elapsedUs(const timeStamp* stamp);
// Stores the present time into now and returns the milliseconds from stamp to it.
int32_t elapsedMsRestamp(const timeStamp* stamp, timeStamp* now);
