// The quoted form of a text.
#include "services/quotedText.h"

namespace {
constexpr char escape = '\\';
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

bool escapesNext(char c, char next) { return c == escape && (next == quoteMark || next == escape); }
