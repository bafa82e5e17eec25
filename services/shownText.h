// A text from outside as a line of a log or a console shows it: bytes that would move the
// cursor, retitle or clear the reader's terminal are shown as '?'.
#pragma once

#include <string>

// The text with every control byte (below 0x20, and 0x7F) as '?'.
std::string shownText(const char* text);
