// Texts in ISO-8859-1 (Latin-1), one byte a character, as the station information carries
// them on air, and their UTF-8 form, in which the configuration holds them.
#pragma once

#include <string>
#include <string_view>

// The UTF-8 text in ISO-8859-1: false, *latin1 untouched, when the text is not
// well-formed UTF-8 or holds a character above U+00FF, which ISO-8859-1 has no byte for.
bool latin1FromUtf8(std::string_view utf8, std::string* latin1);
// Each byte of the text as the character ISO-8859-1 gives it, in UTF-8.
std::string utf8FromLatin1(std::string_view latin1);
