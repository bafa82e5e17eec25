// Texts of the present date and time, and the setting of the system clock.
#pragma once

#include <ctime>
#include <ostream>

#include "services/timeStamp.h"

// Write "YYYY/MM/DD hh:mm:ss" (19 characters) or "hh:mm:ss" of the local wall-clock time,
// but only when its seconds differ from lastSeconds (-1 forces it); return those seconds.
time_t formatDateTime(char* text, time_t lastSeconds);
time_t formatTimeOfDay(char* text, time_t lastSeconds);

enum printTimeFlags {
    ptYearMonthDay = 1,
    ptMonthDay = 2,
    ptDay = 4,
    ptHours = 8,
    ptMinutes = 16,
    ptSeconds = 32,
    ptMicroseconds = 64,
};
void printTimeStamp(std::ostream& out, const timeStamp* stamp, int flags);
void printNow(std::ostream& out, int flags);

// Sets the system clock from "year/month/day hours:minutes:seconds" (decimal fields,
// missing ones 0) by running date. Returns 0 on success, -1 for a text that is not a
// valid date (nothing runs), else the exit status of date.
int setSystemDate(const char* text);
