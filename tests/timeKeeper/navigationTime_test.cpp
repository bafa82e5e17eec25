// The UTC second of a navigation record's time fields: taken only when they name one.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "timeKeeper/navigationTime.h"

namespace {

// The last field holds seconds and milliseconds together: 20999 is second 20 and 999 ms. The
// record gives it 16 bits, so 65535 is the most it can carry.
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

// The first second of a year, by the C library.
time_t firstSecondOf(int year) {
    // The zeroed struct already means January and midnight, but day 0 would be the last day of the
    // year before, so the day has to be set.
    tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mday = 1;
    return timegm(&fields);
}

}  // namespace

TEST(navigationTime, fieldsAreTakenOnlyWhenTheyNameATime) {
    // Taken from the code under test, so the cases at the boundary move along when the earliest
    // year changes.
    constexpr int earliest = navigationTime::earliestYear;
    const std::string tooEarly = ": a year before " + std::to_string(earliest) + ", the earliest a receiver is taken to name";
    const std::string noTime = ": no such time";
    struct fieldsCase {
        const char* what;
        utcFields fields;
        time_t utc;          // 0: refused
        std::string reason;  // why it is refused, after the fields
    };
    // Milliseconds are cut off, not rounded: 59999 still gives second 59. The leap second 23:59:60
    // on 30 June takes the value of 1 July 00:00:00. A record of zeros is refused for its year and
    // not for its month, so the year is judged first.
    const fieldsCase cases[] = {
        {"a day in June", {2099, 6, 9, 10, 13, 20999}, 4084683200, ""},
        {"the last millisecond of a minute", {2099, 6, 9, 10, 13, 59999}, 4084683239, ""},
        {"29 February of a leap year", {2096, 2, 29, 12, 0, 0}, 3981355200, ""},
        {"a leap second ending June", {2099, 6, 30, 23, 59, 60000}, 4086547200, ""},
        {"the earliest year's first second", {earliest, 1, 1, 0, 0, 0}, firstSecondOf(earliest), ""},
        {"the year before's last millisecond", {earliest - 1, 12, 31, 23, 59, 59999}, 0, tooEarly},
        {"every field 0", {0, 0, 0, 0, 0, 0}, 0, tooEarly},
        {"month 0", {2099, 0, 9, 10, 13, 20000}, 0, noTime},
        {"month 13", {2099, 13, 9, 10, 13, 20000}, 0, noTime},
        {"day 0", {2099, 6, 0, 10, 13, 20000}, 0, noTime},
        {"31 June", {2099, 6, 31, 10, 13, 20000}, 0, noTime},
        {"29 February of a common year", {2099, 2, 29, 12, 0, 0}, 0, noTime},
        {"day 32", {2099, 7, 32, 10, 13, 20000}, 0, noTime},
        {"hour 24", {2099, 6, 9, 24, 0, 0}, 0, noTime},
        {"minute 60", {2099, 6, 9, 10, 60, 0}, 0, noTime},
        {"second 60 within a day", {2099, 6, 9, 10, 13, 60000}, 0, noTime},
        {"second 60 at 23:59 within a month", {2099, 6, 29, 23, 59, 60000}, 0, noTime},
        {"second 61", {2099, 6, 30, 23, 59, 61000}, 0, noTime},
        {"the largest millisecond field", {2099, 6, 9, 10, 13, 65535}, 0, noTime},
    };
    for (const fieldsCase& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t record[30] = {};
        fillRecord(record, c.fields);
        time_t utc = 0;
        std::string why;
        EXPECT_EQ(navigationTime::utcSecond(record, &utc, why), c.utc != 0);
        // A refusal leaves the caller's value alone, here the 0 it was set to.
        EXPECT_EQ(utc, c.utc);
        if (c.utc == 0) {
            // The colons inside the time have no space behind them, so the first colon with a
            // space ends the fields and begins the reason.
            EXPECT_EQ(why.substr(why.find(": ")), c.reason);
        }
    }
}

// What a refusal names is the fields as they came, the ones out of range too.
TEST(navigationTime, aRefusalNamesTheFieldsAsReceived) {
    // The numbers are padded to a least width but never cut: month 255 keeps its three digits, and
    // 9042 is written as 09.042.
    const struct {
        utcFields fields;
        const char* named;
    } cases[] = {
        {{2099, 6, 31, 7, 5, 9042}, "2099-06-31 07:05:09.042"},
        {{2099, 6, 9, 10, 13, 65535}, "2099-06-09 10:13:65.535"},
        {{2006, 255, 0, 99, 0, 0}, "2006-255-00 99:00:00.000"},
    };
    for (const auto& c : cases) {
        uint8_t record[30] = {};
        fillRecord(record, c.fields);
        time_t utc = 0;
        std::string why;
        EXPECT_FALSE(navigationTime::utcSecond(record, &utc, why));
        EXPECT_EQ(why.substr(0, why.find(": ")), c.named);
    }
}
