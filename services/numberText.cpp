// Strict decimal numbers from text.
#include "services/numberText.h"

#include <cmath>
#include <cstdlib>

namespace {
constexpr int wholeDigitsMax = 18;  // every such number fits an int64_t
constexpr int hexDigitsMax = 16;    // and every such one a uint64_t
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// The digit's value, or -1 for a character that is no hexadecimal digit.
int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
const char* afterSign(const char* text) { return *text == '-' || *text == '+' ? text + 1 : text; }
}  // namespace

// The sign is skipped for the digit loop and looked at again only when the value is stored. *out
// is written on success alone, so a caller's default survives a rejected text.
bool wholeNumberText(const char* text, int64_t* out) {
    if (!text) return false;
    const char* p = afterSign(text);
    int64_t value = 0;
    int digits = 0;
    for (; isDigit(*p); ++p, ++digits) {
        // Checked before the 19th digit is added, so value cannot overflow. Leading zeros count as
        // digits too.
        if (digits == wholeDigitsMax) return false;
        value = value * 10 + (*p - '0');
    }
    if (digits == 0 || *p != '\0') return false;
    *out = *text == '-' ? -value : value;
    return true;
}

bool decimalNumberText(const char* text, double* out) {
    if (!text) return false;
    const char* p = afterSign(text);
    int digits = 0;
    bool point = false;
    // A second point ends the loop and then fails the end-of-text test, so "1.2.3" is rejected;
    // "5." and ".5" pass, "." has no digit and fails.
    for (; isDigit(*p) || (*p == '.' && !point); ++p) {
        if (*p == '.') point = true;
        else ++digits;
    }
    if (digits == 0 || *p != '\0') return false;
    const double value = std::strtod(text, nullptr);
    if (!std::isfinite(value)) return false;  // hundreds of digits
    *out = value;
    return true;
}

bool hexNumberText(const char* text, uint64_t* out) {
    if (!text) return false;
    // A text of "0" stops at its terminator in text[1] and is read as a plain digit. "0x" alone
    // leaves no digits and is rejected below.
    const char* p = text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? text + 2 : text;
    uint64_t value = 0;
    int digits = 0;
    for (; hexValue(*p) >= 0; ++p, ++digits) {
        if (digits == hexDigitsMax) return false;
        // Each digit shifts in four bits, so sixteen fill the 64 exactly and none is pushed out.
        value = value << 4 | static_cast<uint64_t>(hexValue(*p));
    }
    if (digits == 0 || *p != '\0') return false;
    *out = value;
    return true;
}
