// The UTC second a GPS navigation record names, taken only when its fields name one: a
// receiver without a fix, restarted or out of order can report any bytes, and the clock
// and the core's frame numbering follow what is taken here.
#pragma once

#include <cstdint>
#include <ctime>

namespace navigationTime {

// The year this program was built: no receiver reporting an earlier one tells today's date.
int earliestYear();
// The UTC second of the navigation record's fields (year, month, day, hour, minute and
// milliseconds, big-endian as received), or false when they name none: a month, day, hour
// or minute out of its range, a second of 60 but for a leap second ending a month at
// 23:59, or a year before earliestYear.
bool utcSecond(const uint8_t* navRecord, time_t* utc);

}  // namespace navigationTime
