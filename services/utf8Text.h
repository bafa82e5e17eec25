// Well-formed UTF-8 as a receiver decodes it: each character in its shortest form, no
// surrogate halves, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The length in bytes of the well-formed character that starts at the place, or 0 where
// none does.
size_t utf8CharacterLength(std::string_view text, size_t at);
// Whether the whole text is well-formed UTF-8.
bool validUtf8(std::string_view text);
// The character that starts at the place, where utf8CharacterLength is not 0.
char32_t utf8Character(std::string_view text, size_t at);
// The character appended in UTF-8; a surrogate half or a value above U+10FFFF, which no
// text holds, is appended as U+FFFD.
void appendUtf8(std::string& out, char32_t character);
// A control character: C0 (U+0000 to U+001F), DEL (U+007F) or C1 (U+0080 to U+009F).
bool controlCharacter(char32_t character);
// The character as the Unicode standard names code points, "U+00E9".
std::string codePointName(char32_t character);
// The first character of well-formed UTF-8 that is a control, or none.
bool firstControl(std::string_view text, char32_t* found);
