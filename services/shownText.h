// A text from outside as a line of a log or a console shows it: bytes that would move the
// cursor, retitle or clear the reader's terminal, and bytes that are no well-formed UTF-8,
// are written as escapes, so that the line itself stays well-formed UTF-8 a terminal
// prints as it stands.
#pragma once

#include <string>

// The text with every control character (C0, DEL and C1) and every byte that starts no
// well-formed UTF-8 character as \xNN escapes of its bytes.
std::string shownText(const char* text);
