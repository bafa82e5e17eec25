// The two daylight-saving schedules. A changeover Sunday has passed on a later day of
// its week when the day of the month less the weekday (Sunday 0) has reached the first
// day the Sunday can fall on; on the Sunday itself from the changeover hour.
#include "timeKeeper/dstRules.h"

namespace {

// Whether the changeover on the Sunday that falls on firstDay or within six days after
// it, at the hour, has happened by the time.
bool changedOver(const tm& time, int firstDay, int hour) {
    if (time.tm_wday == 0 && time.tm_mday >= firstDay && time.tm_mday < firstDay + 7) return time.tm_hour >= hour;
    return time.tm_mday - time.tm_wday >= firstDay;
}

int inSeason(const tm& time, int startMonth, int startDay, int endMonth, int endDay, int hour) {
    const int month = time.tm_mon + 1;
    if (month == startMonth) return changedOver(time, startDay, hour) ? 1 : 0;
    if (month == endMonth) return changedOver(time, endDay, hour) ? 0 : 1;
    return month > startMonth && month < endMonth ? 1 : 0;
}

}  // namespace

int dstRules::dstInEffect(int active, int schedule, const tm& local, const tm& utc) {
    if (active != activeAutomatic) return active;
    if (schedule == scheduleUsCanada) return inSeason(local, 3, 8, 11, 1, 2);
    if (schedule == scheduleEurope) return inSeason(utc, 3, 25, 10, 25, 1);
    return -1;
}
