// Well-formed UTF-8 as a receiver decodes it: each character in its shortest form, no
// surrogate halves, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string_view>

// The length in bytes of the well-formed character that starts at the place, or 0 where
// none does.
size_t utf8CharacterLength(std::string_view text, size_t at);
// Whether the whole text is well-formed UTF-8.
bool validUtf8(std::string_view text);
