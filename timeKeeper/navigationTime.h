// The UTC second a GPS navigation record names, taken only when its fields name one: a
// receiver without a fix, restarted or out of order can report any bytes, and the clock
// and the core's frame numbering follow what is taken here.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace navigationTime {

// No receiver naming an earlier year tells today's date (one whose week number rolled over
// names a date about twenty years back): no unit runs this software before it was written.
constexpr int earliestYear = 2026;

// The UTC second of the navigation record's fields (year, month, day, hour, minute and
// milliseconds, big-endian as received), or false with why it names none in why: a year
// before earliestYear, or a month, day, hour or minute out of its range, a second of 60 but
// for a leap second ending a month at 23:59.
bool utcSecond(const uint8_t* navRecord, time_t* utc, std::string& why);

}  // namespace navigationTime
