// ALFN conversions: the known vectors, the validity rules, times before the GPS epoch, and
// a property over random times 1980-2099 checked against an independent calendar.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "radioCore/alfnTime.h"

namespace {

// Days since 1970-01-01 of a Gregorian date (H. Hinnant's civil-days algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Seconds since 6 January 1980 of a year, day of the year (1 = 1 January) and time.
int64_t gpsSeconds(uint32_t year, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second) {
    const int64_t days = daysFromCivil(year, 1, 1) + day - 1 - daysFromCivil(1980, 1, 6);
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

bool isLeap(uint32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

TEST(alfnTime, knownVectors) {
    const struct {
        uint32_t time[6];
        uint32_t alfn;
        gpsTime_t start;  // the whole second in which the frame starts
    } cases[] = {
        {{2008, 203, 16, 10, 14, 0}, 606086869, {2008, 203, 16, 10, 15}},
        {{1980, 6, 0, 0, 0, 0}, 0, {1980, 6, 0, 0, 0}},
        {{1981, 1, 0, 0, 0, 0}, 20988414, {1981, 1, 0, 0, 1}},
        {{2008, 203, 16, 10, 13, 1}, 606086869, {2008, 203, 16, 10, 15}},  // extra seconds add
    };
    for (const auto& c : cases) {
        uint32_t alfn = 0;
        ASSERT_EQ(alfnFromGpsTime(c.time[0], c.time[1], c.time[2], c.time[3], c.time[4], c.time[5], &alfn), 1);
        EXPECT_EQ(alfn, c.alfn) << c.time[0] << "/" << c.time[1];
        gpsTime_t t{};
        ASSERT_EQ(alfnToGpsTime(alfn, &t), 1);
        EXPECT_EQ(t.year, c.start.year);
        EXPECT_EQ(t.day, c.start.day);
        EXPECT_EQ(t.hour, c.start.hour);
        EXPECT_EQ(t.minute, c.start.minute);
        EXPECT_EQ(t.second, c.start.second);
    }
}

TEST(alfnTime, validity) {
    const struct {
        uint32_t time[6];
        int result;
    } cases[] = {
        {{2008, 366, 0, 0, 0, 0}, 1},
        {{2009, 366, 0, 0, 0, 0}, 2},
        {{2000, 366, 0, 0, 0, 0}, 1},
        {{2100, 366, 0, 0, 0, 0}, 2},
        {{1979, 365, 23, 59, 59, 0}, 2},
        {{2008, 1, 24, 0, 0, 0}, 2},
        {{2008, 1, 23, 60, 0, 0}, 2},
        {{2008, 1, 23, 59, 60, 0}, 2},
        {{2008, 0, 0, 0, 0, 0}, 1},  // day 0 is the last day of the year before
        // Before the epoch S would wrap into a frame number of the far future.
        {{1980, 5, 23, 59, 59, 0}, 2},
        {{1980, 1, 0, 0, 0, 0}, 2},
        // S beyond 32 bits would wrap back to an early frame.
        {{2116, 43, 6, 28, 15, 0}, 1},
        {{2116, 43, 6, 28, 16, 0}, 2},
        {{2008, 203, 16, 10, 14, 0xFFFFFFFF}, 2},
        {{0xFFFFFFFF, 1, 0, 0, 0, 0}, 2},
    };
    for (const auto& c : cases) {
        uint32_t alfn = 12345;
        EXPECT_EQ(alfnFromGpsTime(c.time[0], c.time[1], c.time[2], c.time[3], c.time[4], c.time[5], &alfn), c.result)
            << c.time[0] << "/" << c.time[1] << " " << c.time[2] << ":" << c.time[3] << ":" << c.time[4] << " +"
            << c.time[5];
        if (c.result == 2) {
            EXPECT_EQ(alfn, 12345u) << "nothing written";
        }
    }
}

TEST(alfnTime, unixTime) {
    uint32_t alfn = 0;
    ASSERT_EQ(alfnFromUnixTime(315964800.0, &alfn), 1);
    EXPECT_EQ(alfn, 0u);
    ASSERT_EQ(alfnFromUnixTime(315964800.0 + 900691814.0, &alfn), 1);
    EXPECT_EQ(alfn, 606086869u);
    // Frame 606086869 starts at 900691815.12 s.
    ASSERT_EQ(alfnFromUnixTime(315964800.0 + 900691815.1, &alfn), 1);
    EXPECT_EQ(alfn, 606086869u);
    ASSERT_EQ(alfnFromUnixTime(315964800.0 + 900691815.2, &alfn), 1);
    EXPECT_EQ(alfn, 606086870u);
    alfn = 7;
    EXPECT_EQ(alfnFromUnixTime(315964799.9, &alfn), 2) << "before the epoch, as for GPS times";
    EXPECT_EQ(alfnFromUnixTime(std::nan(""), &alfn), 2);
    EXPECT_EQ(alfnFromUnixTime(1e20, &alfn), 2);
    EXPECT_EQ(alfn, 7u);
}

// The frame starts at or after the time, less than one frame (65536 / 44100 s) later;
// its start converts back to the same frame; Unix time agrees.
TEST(alfnTime, randomTimes1980To2099) {
    std::mt19937 random(20080721);
    for (int i = 0; i < 200000; ++i) {
        const uint32_t year = 1980 + random() % 120;
        const uint32_t days = isLeap(year) ? 366 : 365;
        const uint32_t first = year == 1980 ? 6 : 1;
        const uint32_t day = first + random() % (days - first + 1);
        const uint32_t hour = random() % 24, minute = random() % 60, second = random() % 60;
        const int64_t s = gpsSeconds(year, day, hour, minute, second);

        uint32_t alfn = 0;
        ASSERT_EQ(alfnFromGpsTime(year, day, hour, minute, second, 0, &alfn), 1);
        const uint64_t startTimes44100 = uint64_t{alfn} * 65536;  // frame start x 44100
        ASSERT_GE(startTimes44100, uint64_t(s) * 44100) << year << "/" << day;
        ASSERT_LT(startTimes44100, uint64_t(s) * 44100 + 65536) << year << "/" << day;

        gpsTime_t start{};
        ASSERT_EQ(alfnToGpsTime(alfn, &start), 1);
        ASSERT_EQ(gpsSeconds(start.year, start.day, start.hour, start.minute, start.second),
                  static_cast<int64_t>(startTimes44100 / 44100))
            << year << "/" << day;
        uint32_t back = 0;
        ASSERT_EQ(alfnFromGpsTime(start.year, start.day, start.hour, start.minute, start.second, 0, &back), 1);
        ASSERT_EQ(back, alfn) << "round trip " << year << "/" << day;

        uint32_t fromUnix = 0;
        ASSERT_EQ(alfnFromUnixTime(315964800.0 + static_cast<double>(s), &fromUnix), 1);
        ASSERT_EQ(fromUnix, alfn);
    }
}

// 2100 is no leap year: its 1 March follows 28 February in both directions.
TEST(alfnTime, around2100) {
    for (uint32_t day : {59u, 60u, 365u}) {
        uint32_t alfn = 0;
        ASSERT_EQ(alfnFromGpsTime(2100, day, 12, 0, 0, 0, &alfn), 1);
        EXPECT_GE(uint64_t{alfn} * 65536, uint64_t(gpsSeconds(2100, day, 12, 0, 0)) * 44100);
        EXPECT_LT(uint64_t{alfn} * 65536, uint64_t(gpsSeconds(2100, day, 12, 0, 0)) * 44100 + 65536);
        gpsTime_t t{};
        alfnToGpsTime(alfn, &t);
        EXPECT_EQ(t.year, 2100u);
        EXPECT_EQ(t.day, day);
    }
    uint32_t alfn = 0;
    ASSERT_EQ(alfnFromGpsTime(2101, 1, 0, 0, 0, 0, &alfn), 1);
    gpsTime_t t{};
    alfnToGpsTime(alfn, &t);
    EXPECT_EQ(t.year, 2101u);
    EXPECT_EQ(t.day, 1u);
}

}  // namespace
