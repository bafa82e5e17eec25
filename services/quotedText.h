// The quoted form of a text, one for the change requests, the configuration texts and the
// consoles' command lines: the text between double quotes, where a double quote or a
// backslash of the text is written after a backslash. A backslash before any other byte is
// an ordinary byte, so a text without either travels in quotes as it stands.
#pragma once

#include <string>
#include <string_view>

constexpr char quoteMark = '"';

// The text in its quoted form, quotes included.
std::string quotedText(std::string_view text);

// True when the backslash at c and the byte after it, next, write one byte of a quoted text:
// next itself.
bool escapesNext(char c, char next);
