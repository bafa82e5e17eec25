// The UTC second of a navigation record's time fields: taken only when they name one.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

#include "timeKeeper/navigationTime.h"

namespace {

struct utcFields {
    int year, month, day, hour, minute, milliseconds;
};

// A navigation record whose time fields are as given, big-endian as the receiver sends them.
void fillRecord(uint8_t* record, const utcFields& f) {
    record[22] = static_cast<uint8_t>(f.year >> 8);
    record[23] = static_cast<uint8_t>(f.year);
    record[24] = static_cast<uint8_t>(f.month);
    record[25] = static_cast<uint8_t>(f.day);
    record[26] = static_cast<uint8_t>(f.hour);
    record[27] = static_cast<uint8_t>(f.minute);
    record[28] = static_cast<uint8_t>(f.milliseconds >> 8);
    record[29] = static_cast<uint8_t>(f.milliseconds);
}

}  // namespace

TEST(navigationTime, fieldsAreTakenOnlyWhenTheyNameATime) {
    const int beforeBuild = navigationTime::earliestYear() - 1;
    struct fieldsCase {
        const char* what;
        utcFields fields;
        time_t utc;  // 0: refused
    };
    const fieldsCase cases[] = {
        {"a day in June", {2099, 6, 9, 10, 13, 20999}, 4084683200},
        {"the last millisecond of a minute", {2099, 6, 9, 10, 13, 59999}, 4084683239},
        {"29 February of a leap year", {2096, 2, 29, 12, 0, 0}, 3981355200},
        {"a leap second ending June", {2099, 6, 30, 23, 59, 60000}, 4086547200},
        {"every field 0", {0, 0, 0, 0, 0, 0}, 0},
        {"a year before the build", {beforeBuild, 6, 9, 10, 13, 20000}, 0},
        {"month 0", {2099, 0, 9, 10, 13, 20000}, 0},
        {"month 13", {2099, 13, 9, 10, 13, 20000}, 0},
        {"day 0", {2099, 6, 0, 10, 13, 20000}, 0},
        {"31 June", {2099, 6, 31, 10, 13, 20000}, 0},
        {"29 February of a common year", {2099, 2, 29, 12, 0, 0}, 0},
        {"day 32", {2099, 7, 32, 10, 13, 20000}, 0},
        {"hour 24", {2099, 6, 9, 24, 0, 0}, 0},
        {"minute 60", {2099, 6, 9, 10, 60, 0}, 0},
        {"second 60 within a day", {2099, 6, 9, 10, 13, 60000}, 0},
        {"second 60 at 23:59 within a month", {2099, 6, 29, 23, 59, 60000}, 0},
        {"second 61", {2099, 6, 30, 23, 59, 61000}, 0},
        {"the largest millisecond field", {2099, 6, 9, 10, 13, 65535}, 0},
    };
    for (const fieldsCase& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t record[30] = {};
        fillRecord(record, c.fields);
        time_t utc = 0;
        EXPECT_EQ(navigationTime::utcSecond(record, &utc), c.utc != 0);
        EXPECT_EQ(utc, c.utc);
    }
}
