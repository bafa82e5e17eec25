// The antenna position items as the station information reads them: a hemisphere letter
// and the degrees, "N038.89000" for latitude and "W077.03000" for longitude.
#pragma once

#include <cstdint>
#include <string>

namespace antennaCoordinate {

constexpr int32_t longitudeItem = 147;
constexpr int32_t latitudeItem = 148;
constexpr int itemLength = 10;  // what each item holds, as "N038.89000"

enum class axis { latitude, longitude };

struct coordinate {
    int32_t degrees;    // whole degrees
    float minutes;      // the rest, in minutes
    int32_t hemisphere;  // 'N' or 'S', 'E' or 'W'
};

// The hemisphere letter (N or S, E or W, upper case) and decimal degrees (digits with at
// most one '.', none before or after) up to 90 or 180. False, leaving *out untouched,
// when the text is no coordinate.
bool readCoordinate(const char* text, axis which, coordinate* out);
// The text of 0 degrees that replaces one that is no coordinate.
const char* zeroText(axis which);
// What the station information reads, as a phrase ("N or S, degrees 0 to 90, as N038.89000").
const char* takesText(axis which);

// The items' rules: a coordinate the station information reads, in the item's length;
// else the item's whole form ("N or S and degrees 0 to 90 in 10 characters, as N038.89000").
std::string latitudeRefusal(const char* text);
std::string longitudeRefusal(const char* text);

}  // namespace antennaCoordinate
