// The UTC second of a navigation record's fields, checked field by field.
#include "timeKeeper/navigationTime.h"

#include "osAbstraction/byteOrder.h"

namespace navigationTime {

namespace {

// Where the time fields lie in the navigation record.
constexpr int yearAt = 22;
constexpr int monthAt = 24;
constexpr int dayAt = 25;
constexpr int hourAt = 26;
constexpr int minuteAt = 27;
constexpr int millisecondsAt = 28;

}  // namespace

int earliestYear() {
    // "Mmm dd yyyy"
    static constexpr char built[] = __DATE__;
    return (built[7] - '0') * 1000 + (built[8] - '0') * 100 + (built[9] - '0') * 10 + (built[10] - '0');
}

bool utcSecond(const uint8_t* navRecord, time_t* utc) {
    const int year = loadBe16(navRecord + yearAt);
    const int month = navRecord[monthAt];
    const int day = navRecord[dayAt];
    const int hour = navRecord[hourAt];
    const int minute = navRecord[minuteAt];
    const int second = loadBe16(navRecord + millisecondsAt) / 1000;
    // A leap second is 23:59:60 at the end of a month: the clock, which has no such
    // second, takes it as the first second of the next day.
    const bool leapSecond = second == 60 && hour == 23 && minute == 59;
    const int clockSecond = leapSecond ? 59 : second;
    if (year < earliestYear() || clockSecond > 59) return false;

    tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = clockSecond;
    const time_t named = timegm(&fields);
    // timegm folds a field out of its range into the next one (month 0, 31 June, hour
    // 24): such fields name no time of their own.
    tm back{};
    if (!gmtime_r(&named, &back)) return false;
    if (back.tm_year != year - 1900 || back.tm_mon != month - 1 || back.tm_mday != day || back.tm_hour != hour ||
        back.tm_min != minute || back.tm_sec != clockSecond)
        return false;
    if (leapSecond) {
        const time_t next = named + 1;
        tm following{};
        if (!gmtime_r(&next, &following) || following.tm_mday != 1) return false;
    }
    *utc = named + (leapSecond ? 1 : 0);
    return true;
}

}  // namespace navigationTime
