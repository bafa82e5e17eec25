// Whether daylight saving time is in effect, for the station information the core sends.
#pragma once

#include <ctime>

namespace dstRules {

constexpr int scheduleUsCanada = 1;
constexpr int scheduleEurope = 2;
constexpr int activeAutomatic = 2;

// With the active setting automatic: by the schedule, US/Canada on the local time (the
// second Sunday of March at 02:00 to the first Sunday of November at 02:00), Europe on
// UTC (the last Sunday of March at 01:00 to the last Sunday of October at 01:00), -1 for
// another schedule. Otherwise the active setting itself.
int dstInEffect(int active, int schedule, const tm& local, const tm& utc);

}  // namespace dstRules
