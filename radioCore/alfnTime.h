// Conversions between calendar time (GPS or Unix seconds) and the ALFN, the number of L1
// frames of 65536 samples at 44100 Hz counted since 6 January 1980 00:00:00 GPS time.
#pragma once

#include <cstdint>

constexpr uint32_t ALFN_SAMPLE_RATE = 44100;
constexpr uint32_t ALFN_SAMPLES_PER_FRAME = 65536;
constexpr uint32_t GPS_EPOCH_UNIX = 315964800;     // 6 January 1980 00:00:00 in Unix seconds
constexpr uint32_t GPS_SECONDS_REST_OF_1980 = 31190400;  // the 361 days from 6 January to 1981
constexpr uint32_t SECONDS_PER_COMMON_YEAR = 31536000;
constexpr uint32_t SECONDS_PER_DAY = 86400;

// A calendar time; day 1 is 1 January.
struct gpsTime_t {
    uint32_t year;
    uint32_t day;
    uint32_t hour;
    uint32_t minute;
    uint32_t second;
};

// The first frame that starts at or after the time: ceiling(S x 44100 / 65536), S being
// the seconds since the GPS epoch plus the extra seconds. 1, or 2 for an invalid time or
// one whose S does not lie in 0 to 2^32 - 1 (before the epoch, or past February 2116).
int alfnFromGpsTime(uint32_t year, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second,
                    uint32_t extraSeconds, uint32_t* alfn);
// The whole second in which the frame starts. 1.
int alfnToGpsTime(uint32_t alfn, gpsTime_t* time);
// As alfnFromGpsTime for Unix seconds. 1, or 2 for a time before the epoch or whose
// ALFN does not lie in 0 to 2^32 - 1.
int alfnFromUnixTime(double unixSeconds, uint32_t* alfn);
