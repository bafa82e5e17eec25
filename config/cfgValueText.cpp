// Value texts read field by field, so that no field can exceed what its item holds.
#include "config/cfgValueText.h"

#include <cstdint>

#include "services/calendar.h"

namespace {

int digitValue(char c, int base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One field at *p of 1 to maxDigits digits of the base (0: any number) and at most
// highest; p moves past it.
bool readField(const char*& p, int base, int maxDigits, int highest, int* out) {
    int value = 0;
    int digits = 0;
    for (int d; (d = digitValue(*p, base)) >= 0; ++p, ++digits) {
        value = value * base + d;
        if (value > highest || (maxDigits > 0 && digits == maxDigits)) return false;
    }
    *out = value;
    return digits > 0;
}

// count fields of the base, separated by separator, into bytes.
bool readByteFields(const char* text, int count, int base, int maxDigits, char separator, uint8_t* bytes) {
    if (!text) return false;
    const char* p = text;
    for (int field = 0; field < count; ++field) {
        if (field > 0 && *p++ != separator) return false;
        int value = 0;
        if (!readField(p, base, maxDigits, 255, &value)) return false;
        bytes[field] = static_cast<uint8_t>(value);
    }
    return *p == '\0';
}

int daysInMonth(int year, int month) {
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && gregorianLeapYear(year) ? 29 : days[month - 1];
}

}  // namespace

bool parseIpText(const char* text, ip_addr_s* out) {
    uint8_t bytes[4];
    if (!readByteFields(text, 4, 10, 0, '.', bytes)) return false;
    for (int i = 0; i < 4; ++i) out->addr[i] = bytes[i];
    return true;
}

bool parseMacText(const char* text, mac_addr_s* out) {
    uint8_t bytes[6];
    if (!readByteFields(text, 6, 16, 2, ':', bytes)) return false;
    for (int i = 0; i < 6; ++i) out->addr[i] = bytes[i];
    return true;
}

bool parseDateTimeText(const char* text, qmtime_s* out) {
    if (!text) return false;
    // Each field: its digits, its highest value and the separator after it.
    struct field {
        int digits;
        int highest;
        char after;
    };
    static constexpr field fields[6] = {{4, 9999, '-'}, {2, 12, '-'}, {2, 31, ' '},
                                        {2, 23, ':'},   {2, 59, ':'}, {2, 59, '\0'}};
    int values[6] = {};
    const char* p = text;
    for (int i = 0; i < 6; ++i) {
        const char* start = p;
        if (!readField(p, 10, fields[i].digits, fields[i].highest, &values[i]) || p - start != fields[i].digits ||
            *p != fields[i].after)
            return false;
        if (fields[i].after != '\0') ++p;
    }
    if (values[1] < 1 || values[2] < 1 || values[2] > daysInMonth(values[0], values[1])) return false;
    *out = {values[0], values[1], values[2], values[3], values[4], values[5]};
    return true;
}
