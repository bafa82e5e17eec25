// Reading and writing configuration texts.
#include "config/cfgText.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Integers grow no further than this; every item narrows them to 32 bits or less.
constexpr int64_t integerCap = int64_t{1} << 40;

// Gives -1 for anything that is no digit of the base, the terminating zero included, which is what
// ends the loop in readInteger. 'B' is 11 in base 16 and -1 in base 10.
int digitValue(char c, int base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16) {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
    }
    return -1;
}

void skipBlanks(const char*& p) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
}

// Reads an optionally signed integer of at most width characters (0: no limit).
bool readInteger(const char*& p, int width, int base, double* value) {
    const int limit = width > 0 ? width : INT32_MAX;
    int used = 0;
    bool negative = false;
    // The sign counts against the width: a width of 2 reads "-12" as -1 and leaves the "2".
    if ((*p == '-' || *p == '+') && used < limit) {
        negative = *p == '-';
        ++p;
        ++used;
    }
    int64_t magnitude = 0;
    int digits = 0;
    for (int d; used < limit && (d = digitValue(*p, base)) >= 0; ++p, ++used, ++digits) {
        // The last step may pass the cap but stays below 2^44, which int64_t and double both hold
        // exactly. Digits after that no longer change the value but are still consumed, so the
        // text position ends up behind the whole number.
        if (magnitude < integerCap) magnitude = magnitude * base + d;
    }
    if (digits == 0) return false;
    *value = static_cast<double>(negative ? -magnitude : magnitude);
    return true;
}

bool readFloat(const char*& p, int width, double* value) {
    // strtod knows no width, so it gets a copy of the field alone: a width of 4 reads "12.345" as
    // 12.3.
    const std::string field = width > 0 ? std::string(p, strnlen(p, static_cast<size_t>(width))) : std::string(p);
    char* end = nullptr;
    const double parsed = std::strtod(field.c_str(), &end);
    if (end == field.c_str()) return false;
    // Moves on by what strtod used, not by the width, so unread characters of the field remain for
    // the rest of the format.
    p += end - field.c_str();
    *value = parsed;
    return true;
}

}  // namespace

// Walks format and text side by side. "%02X:%02X" on "1B:2C" stores 27, matches the colon, stores
// 44 and returns 2.
int scanFields(const char* text, const char* format, double* values, int maxValues) {
    const char* p = text;
    int stored = 0;
    for (const char* f = format; *f; ++f) {
        if (std::isspace(static_cast<unsigned char>(*f))) {
            skipBlanks(p);
            continue;
        }
        if (*f != '%' || f[1] == '%') {
            if (*f == '%') {
                ++f;
                skipBlanks(p);
            }
            // At the end of the text *p is zero and matches no format character, so the scan never
            // runs past the terminator.
            if (*p != *f) break;
            ++p;
            continue;
        }
        ++f;
        int width = 0;
        while (std::isdigit(static_cast<unsigned char>(*f))) width = width * 10 + (*f++ - '0');
        while (*f == 'h' || *f == 'l') ++f;
        // Checked before any read, so values[stored] stays within the caller's array.
        if (stored == maxValues) break;
        skipBlanks(p);
        bool ok = false;
        switch (*f) {
            case 'd':
            case 'i':
            case 'u':
                ok = readInteger(p, width, 10, &values[stored]);
                break;
            case 'x':
            case 'X':
                ok = readInteger(p, width, 16, &values[stored]);
                break;
            case 'f':
            case 'e':
            case 'g':
            case 'a':
            case 'E':
            case 'G':
            case 'A':
                ok = readFloat(p, width, &values[stored]);
                break;
            default:
                break;
        }
        // This also catches a format that ends inside a conversion: f is then on the terminating
        // zero, and leaving here keeps the loop from stepping beyond it.
        if (!ok) break;
        ++stored;
    }
    return stored;
}

int32_t limitToInt32(double value) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it as for
    // values out of range.
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

void appendFormat(char* buffer, int size, int* used, const char* format, ...) {
    if (!buffer || *used >= size - 1) return;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer + *used, static_cast<size_t>(size - *used), format, args);
    va_end(args);
    // A cut text counts only for what was stored. With size 10 and *used 7, a text of 5 characters
    // stores 2 and sets *used to 9, after which further calls return at once.
    if (n > 0) *used += n < size - *used ? n : size - 1 - *used;
}

std::string formatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses up args, so the writing pass needs its own copy, taken beforehand.
    va_list again;
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    // The extra byte is the string's own terminator, which vsnprintf overwrites with a zero. An
    // empty result or a format error skips this and gives an empty string.
    if (length > 0) vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}
