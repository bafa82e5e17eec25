// Address texts of "-s", read field by field so that no field can exceed a byte.
#include "qmCU/cuValueParsers.h"

#include <cstdint>

namespace {

int digitValue(char c, int base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads count fields of the base, each at most 255, separated by separator, into bytes.
bool parseByteFields(const char* text, int count, int base, char separator, uint8_t* bytes) {
    if (!text) return false;
    const char* p = text;
    for (int field = 0; field < count; ++field) {
        if (field > 0 && *p++ != separator) return false;
        int value = 0;
        int digits = 0;
        for (int d; (d = digitValue(*p, base)) >= 0; ++p, ++digits) {
            value = value * base + d;
            if (value > 255) return false;
        }
        if (digits == 0) return false;
        bytes[field] = static_cast<uint8_t>(value);
    }
    return *p == '\0';
}

}  // namespace

bool parseIpText(const char* text, ip_addr_s* out) {
    uint8_t bytes[4];
    if (!parseByteFields(text, 4, 10, '.', bytes)) return false;
    for (int i = 0; i < 4; ++i) out->addr[i] = bytes[i];
    return true;
}

bool parseMacText(const char* text, mac_addr_s* out) {
    uint8_t bytes[6];
    if (!parseByteFields(text, 6, 16, ':', bytes)) return false;
    for (int i = 0; i < 6; ++i) out->addr[i] = bytes[i];
    return true;
}
