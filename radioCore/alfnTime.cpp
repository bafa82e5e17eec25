// ALFN conversions. Exact integer arithmetic: S x 44100 stays far below 2^53, and the
// frame length 65536 / 44100 s is a ratio of integers.
#include "radioCore/alfnTime.h"

#include <cmath>

#include "services/calendar.h"

namespace {

// Leap years from 1981 to year - 1, counted as the frame numbering counts them: every
// fourth year except 2100.
int64_t leapYearsSince1981(uint32_t year) {
    if (year <= 1981) return 0;
    const int64_t last = int64_t{year} - 1;
    int64_t count = last / 4 - 1980 / 4;
    if (last >= 2100) --count;
    return count;
}

// Seconds from 1 January 1981 to 1 January of 1981 + years.
int64_t yearStart(uint32_t years) {
    return int64_t{years} * SECONDS_PER_COMMON_YEAR +
           int64_t{SECONDS_PER_DAY} * leapYearsSince1981(1981 + years);
}

uint32_t alfnOfSeconds(uint64_t seconds) {
    return static_cast<uint32_t>((seconds * ALFN_SAMPLE_RATE + ALFN_SAMPLES_PER_FRAME - 1) /
                                 ALFN_SAMPLES_PER_FRAME);
}

}  // namespace

int alfnFromGpsTime(uint32_t year, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second,
                    uint32_t extraSeconds, uint32_t* alfn) {
    const uint32_t daysInYear = gregorianLeapYear(year) ? 366 : 365;
    if (year < 1980 || day > daysInYear || hour > 23 || minute > 59 || second > 59) return 2;
    int64_t days;
    if (year == 1980) {
        days = int64_t{day} - 6;
    } else {
        days = 360 + int64_t{365} * (year - 1981) + leapYearsSince1981(year) + day;
    }
    const int64_t seconds = days * SECONDS_PER_DAY + int64_t{hour} * 3600 + int64_t{minute} * 60 + second +
                            extraSeconds;
    // Outside 32 bits S would wrap into a frame number of another time.
    if (seconds < 0 || seconds > int64_t{UINT32_MAX}) return 2;
    *alfn = alfnOfSeconds(static_cast<uint64_t>(seconds));
    return 1;
}

int alfnToGpsTime(uint32_t alfn, gpsTime_t* time) {
    int64_t seconds = static_cast<int64_t>(uint64_t{alfn} * ALFN_SAMPLES_PER_FRAME / ALFN_SAMPLE_RATE);
    if (seconds < GPS_SECONDS_REST_OF_1980) {
        time->year = 1980;
        time->day = static_cast<uint32_t>(seconds / SECONDS_PER_DAY + 6);
    } else {
        seconds -= GPS_SECONDS_REST_OF_1980;
        uint32_t years = static_cast<uint32_t>(seconds / SECONDS_PER_COMMON_YEAR);
        if (yearStart(years) > seconds) --years;
        time->year = 1981 + years;
        seconds -= yearStart(years);
        time->day = static_cast<uint32_t>(seconds / SECONDS_PER_DAY + 1);
    }
    const int64_t inDay = seconds % SECONDS_PER_DAY;
    time->hour = static_cast<uint32_t>(inDay / 3600);
    time->minute = static_cast<uint32_t>(inDay % 3600 / 60);
    time->second = static_cast<uint32_t>(inDay % 60);
    return 1;
}

int alfnFromUnixTime(double unixSeconds, uint32_t* alfn) {
    // As for GPS times, nothing before the epoch; and converting a value outside the 32-bit
    // range (or NaN) would be undefined.
    if (!(unixSeconds >= GPS_EPOCH_UNIX)) return 2;
    const double frames = std::ceil((unixSeconds - GPS_EPOCH_UNIX) * ALFN_SAMPLE_RATE / ALFN_SAMPLES_PER_FRAME);
    if (!(frames <= double{UINT32_MAX})) return 2;
    *alfn = static_cast<uint32_t>(frames);
    return 1;
}
