// The quoted form of a text, written and read.
#include "services/quotedText.h"

namespace {
constexpr char escape = '\\';

// The backslash at c and the byte after it, next, write one byte of a quoted text: next.
bool escapesNext(char c, char next) { return c == escape && (next == quoteMark || next == escape); }
}  // namespace

std::string quotedText(std::string_view text) {
    std::string quoted(1, quoteMark);
    for (const char c : text) {
        if (c == quoteMark || c == escape) quoted += escape;
        quoted += c;
    }
    quoted += quoteMark;
    return quoted;
}

quotedReading readQuotedText(const char* text, int length, std::string_view stops, char* out) {
    quotedReading reading{0, 0, false};
    int i = 1;
    for (; i < length; ++i) {
        const char c = text[i];
        if (c == quoteMark) {
            reading.closed = true;
            break;
        }
        if (stops.find(c) != std::string_view::npos) break;
        if (i + 1 < length && escapesNext(c, text[i + 1])) ++i;
        out[reading.written++] = text[i];
    }
    reading.read = i - 1;
    return reading;
}
