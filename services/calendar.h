// Facts of the Gregorian calendar.
#pragma once

#include <cstdint>

constexpr bool gregorianLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
