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

// How far a reading of the quoted form went.
struct quotedReading {
    int read;     // bytes after the opening quote before what ended the reading
    int written;  // bytes of the text written out
    bool closed;  // a closing quote ended it, at the opening quote + 1 + read
};

// Reads the quoted form whose opening quote stands at text[0], within length bytes, and
// writes the text it stands for to out, which may be text + 1 itself: the writing never
// runs ahead of the reading. It ends at the closing quote, at a byte of stops (a line end
// or the like, which leaves the quotes open) or at the end of the bytes.
quotedReading readQuotedText(const char* text, int length, std::string_view stops, char* out);
