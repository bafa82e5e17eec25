// ISO-8859-1 and UTF-8; see the header.
#include "services/latin1Text.h"

#include "services/utf8Text.h"

bool latin1FromUtf8(std::string_view utf8, std::string* latin1) {
    std::string bytes;
    for (size_t at = 0; at < utf8.size();) {
        const size_t length = utf8CharacterLength(utf8, at);
        if (length == 0) return false;
        const char32_t character = utf8Character(utf8, at);
        // The result is gathered in a local string, so that a bad character late in the text still
        // leaves *latin1 as it was.
        if (character > 0xFF) return false;
        bytes.push_back(static_cast<char>(character));
        at += length;
    }
    *latin1 = std::move(bytes);
    return true;
}

std::string utf8FromLatin1(std::string_view latin1) {
    std::string utf8;
    // Without the unsigned cast, a signed char would make byte 0xE9 negative instead of U+00E9,
    // which becomes C3 A9.
    for (const char byte : latin1) appendUtf8(utf8, static_cast<unsigned char>(byte));
    return utf8;
}
