// One reading of the antenna position texts, for the station information and for the
// items' own rule, which the value check asks.
#include "config/antennaCoordinate.h"

#include <cstring>

#include "services/numberText.h"

namespace antennaCoordinate {

namespace {

struct axisForm {
    char positive;
    char negative;
    double limit;
    const char* zero;
    const char* takes;
    const char* itemForm;  // what the item holds: takes, and the item's length
};

const axisForm& formOf(axis which) {
    static constexpr axisForm latitude{'N', 'S', 90.0, "N000.00000", "N or S, degrees 0 to 90, as N038.89000",
                                       "N or S and degrees 0 to 90 in 10 characters, as N038.89000"};
    static constexpr axisForm longitude{'E', 'W', 180.0, "W000.00000", "E or W, degrees 0 to 180, as W077.03000",
                                        "E or W and degrees 0 to 180 in 10 characters, as W077.03000"};
    return which == axis::latitude ? latitude : longitude;
}

std::string itemRefusal(const char* text, axis which) {
    coordinate read{};
    if (text && std::strlen(text) == static_cast<size_t>(itemLength) && readCoordinate(text, which, &read)) return {};
    return formOf(which).itemForm;
}

}  // namespace

bool readCoordinate(const char* text, axis which, coordinate* out) {
    const axisForm& form = formOf(which);
    if (!text || (text[0] != form.positive && text[0] != form.negative)) return false;
    const char* number = text + 1;
    // Digits and a point only: no sign, blank or exponent that a number reading allows.
    if (std::strspn(number, "0123456789.") != std::strlen(number)) return false;
    double degrees = 0;
    if (!decimalNumberText(number, &degrees) || degrees > form.limit) return false;
    // The station information carries single floats.
    const float single = static_cast<float>(degrees);
    const int32_t whole = static_cast<int32_t>(single);
    *out = {whole, 60.0f * (single - static_cast<float>(whole)), text[0]};
    return true;
}

const char* zeroText(axis which) { return formOf(which).zero; }

const char* takesText(axis which) { return formOf(which).takes; }

std::string latitudeRefusal(const char* text) { return itemRefusal(text, axis::latitude); }

std::string longitudeRefusal(const char* text) { return itemRefusal(text, axis::longitude); }

}  // namespace antennaCoordinate
