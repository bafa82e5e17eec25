// The UTC second of a navigation record's fields, checked field by field.
#include "timeKeeper/navigationTime.h"

#include <cstdio>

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

bool utcSecond(const uint8_t* navRecord, time_t* utc, std::string& why) {
    const int year = loadBe16(navRecord + yearAt);
    const int month = navRecord[monthAt];
    const int day = navRecord[dayAt];
    const int hour = navRecord[hourAt];
    const int minute = navRecord[minuteAt];
    const int milliseconds = loadBe16(navRecord + millisecondsAt);
    const int second = milliseconds / 1000;
    // The fields as received, then what is wrong with them.
    const auto refuse = [&](const std::string& reason) {
        char text[96];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", year, month, day, hour, minute,
                      second, milliseconds % 1000);
        why = text + reason;
        return false;
    };
    if (year < earliestYear)
        return refuse(": a year before " + std::to_string(earliestYear) + ", the earliest a receiver is taken to name");
    // A leap second is 23:59:60 at the end of a month: the clock, which has no such
    // second, takes it as the first second of the next day.
    const bool leapSecond = second == 60 && hour == 23 && minute == 59;
    const int clockSecond = leapSecond ? 59 : second;
    constexpr const char* noSuchTime = ": no such time";
    if (clockSecond > 59) return refuse(noSuchTime);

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
    if (!gmtime_r(&named, &back)) return refuse(noSuchTime);
    if (back.tm_year != year - 1900 || back.tm_mon != month - 1 || back.tm_mday != day || back.tm_hour != hour ||
        back.tm_min != minute || back.tm_sec != clockSecond)
        return refuse(noSuchTime);
    if (leapSecond) {
        const time_t next = named + 1;
        tm following{};
        if (!gmtime_r(&next, &following) || following.tm_mday != 1) return refuse(noSuchTime);
    }
    *utc = named + (leapSecond ? 1 : 0);
    return true;
}

}  // namespace navigationTime
