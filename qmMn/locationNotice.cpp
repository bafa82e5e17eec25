// The notice of the built-in location, worded from the core's own value.
#include "qmMn/locationNotice.h"

#include <cstdio>

#include "radioCore/sistx.h"

namespace {

// Example: 40 degrees and 30 minutes give 40.5. The whole part must not be negative, since the
// minutes are added; the direction is carried by the hemisphere letter.
double degrees(int32_t whole, float minutes) { return whole + static_cast<double>(minutes) / 60.0; }

}  // namespace

std::string builtInLocationNotice() {
    const gpsLocation_t& at = SIS_BUILT_IN_LOCATION;
    // snprintf cuts the text at 159 characters plus the terminator.
    char text[160];
    std::snprintf(text, sizeof text,
                  "Antenna position not configured: the station information sends the built-in location "
                  "%.3f %c, %.3f %c",
                  degrees(at.latDegrees, at.latMinutes), at.latHemisphere, degrees(at.lonDegrees, at.lonMinutes),
                  at.lonHemisphere);
    return text;
}
