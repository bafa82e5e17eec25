// Daylight saving in effect by schedule, around each changeover.
#include <gtest/gtest.h>

#include <ctime>

#include "timeKeeper/dstRules.h"

namespace {

// The broken-down form of a calendar time (weekday and day of the year filled in).
tm at(int year, int month, int day, int hour, int minute) {
    tm time{};
    time.tm_year = year - 1900;
    // tm counts months from 0 and years from 1900, so March 2021 is stored as 2 and 121.
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    // timegm reads the fields as UTC, so the host's time zone cannot shift a case; gmtime_r then
    // writes them back with the weekday, which the Sunday rules turn on.
    const time_t seconds = timegm(&time);
    gmtime_r(&seconds, &time);
    return time;
}

}  // namespace

// An active of 0, 1 or -1 is expected back unchanged, whatever the schedule; 2 leaves the answer
// to the schedule, and with schedule 0 that answer is -1.
TEST(dstRules, schedulesAroundTheirChangeovers) {
    struct dstCase {
        const char* what;
        int active;
        int schedule;
        tm time;  // local for US/Canada, UTC for Europe
        int inEffect;
    };
    // Changeovers are tested a minute before and on the hour. Other cases catch a rule that looks
    // at the date alone: 8 March 2021 is late enough for a second Sunday in some years, but here
    // that Sunday is the 14th.
    const dstCase cases[] = {
        {"set by hand", 1, 1, at(2021, 1, 10, 12, 0), 1},
        {"set off by hand", 0, 2, at(2021, 7, 10, 12, 0), 0},
        {"unknown by hand", -1, 1, at(2021, 7, 10, 12, 0), -1},
        {"US Monday 8 March, second Sunday the 14th", 2, 1, at(2021, 3, 8, 12, 0), 0},
        {"US Sunday 14 March 01:59", 2, 1, at(2021, 3, 14, 1, 59), 0},
        {"US Sunday 14 March 02:00", 2, 1, at(2021, 3, 14, 2, 0), 1},
        {"US Monday 15 March", 2, 1, at(2021, 3, 15, 0, 0), 1},
        {"US Sunday 21 March", 2, 1, at(2021, 3, 21, 0, 0), 1},
        {"US Sunday 7 March, the first", 2, 1, at(2021, 3, 7, 12, 0), 0},
        {"US July", 2, 1, at(2021, 7, 1, 0, 0), 1},
        {"US Tuesday 2 November, first Sunday the 7th", 2, 1, at(2021, 11, 2, 12, 0), 1},
        {"US Sunday 7 November 01:59", 2, 1, at(2021, 11, 7, 1, 59), 1},
        {"US Sunday 7 November 02:00", 2, 1, at(2021, 11, 7, 2, 0), 0},
        {"US Monday 1 November 2027, first Sunday the 7th", 2, 1, at(2027, 11, 1, 12, 0), 1},
        {"US December", 2, 1, at(2021, 12, 1, 0, 0), 0},
        {"Europe Saturday 27 March", 2, 2, at(2021, 3, 27, 23, 0), 0},
        {"Europe Sunday 28 March 00:59", 2, 2, at(2021, 3, 28, 0, 59), 0},
        {"Europe Sunday 28 March 01:00", 2, 2, at(2021, 3, 28, 1, 0), 1},
        {"Europe Sunday 21 March", 2, 2, at(2021, 3, 21, 12, 0), 0},
        {"Europe Tuesday 30 March", 2, 2, at(2021, 3, 30, 0, 0), 1},
        {"Europe Sunday 31 October 00:59", 2, 2, at(2021, 10, 31, 0, 59), 1},
        {"Europe Sunday 31 October 01:00", 2, 2, at(2021, 10, 31, 1, 0), 0},
        {"Europe Monday 26 October 2026, last Sunday the 25th", 2, 2, at(2026, 10, 26, 0, 0), 0},
        {"no schedule", 2, 0, at(2021, 7, 1, 0, 0), -1},
    };
    for (const dstCase& c : cases) {
        // Names the case in a failure message, as all of them share one assertion.
        SCOPED_TRACE(c.what);
        // Both time arguments get the same value, since each case is already written in the clock
        // its schedule goes by.
        EXPECT_EQ(dstRules::dstInEffect(c.active, c.schedule, c.time, c.time), c.inEffect);
    }
}
