// Reading well-formed UTF-8; see the header.
#include "services/utf8Text.h"

#include <cstdio>

// Decodes and writes UTF-8, with the rules for well-formed bytes kept in utf8CharacterLength. The
// scans advance by the length it returns and stop at 0, while utf8Character relies on a place that
// has already passed. The place must lie inside the text, because the first byte is read
// unchecked.
size_t utf8CharacterLength(std::string_view text, size_t at) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of characters below
    // 0x80.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    else return 0;
    // Four lead bytes narrow the second byte: 0xE0 and 0xF0 to shut out overlong forms, 0xED
    // surrogate halves, and 0xF4 values above U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    // The size is compared first, so that a character cut off by the end of the text returns 0
    // before its missing bytes are read.
    if (at + length > text.size() || byte(1) < low || byte(1) > high) return 0;
    for (size_t k = 2; k < length; ++k)
        if ((byte(k) & 0xC0) != 0x80) return 0;
    return length;
}

bool validUtf8(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8CharacterLength(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

char32_t utf8Character(std::string_view text, size_t at) {
    const size_t length = utf8CharacterLength(text, at);
    const auto lead = static_cast<unsigned char>(text[at]);
    if (length <= 1) return lead;
    // The shifted mask strips the length marker from the lead byte. For C3 A9 it is 0x1F, leaving
    // 3; shifted by six and joined with 0x29 that makes U+00E9.
    char32_t character = lead & (0x7Fu >> length);
    for (size_t k = 1; k < length; ++k) character = (character << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3Fu);
    return character;
}

void appendUtf8(std::string& out, char32_t character) {
    // Replaced before the length is chosen, so the substitute goes through the three-byte branch
    // as EF BF BD.
    if ((character >= 0xD800 && character <= 0xDFFF) || character > 0x10FFFF) character = 0xFFFD;
    const auto put = [&](char32_t bits) { out.push_back(static_cast<char>(bits)); };
    if (character < 0x80) {
        put(character);
    } else if (character < 0x800) {
        put(0xC0 | (character >> 6));
        put(0x80 | (character & 0x3F));
    } else if (character < 0x10000) {
        put(0xE0 | (character >> 12));
        put(0x80 | ((character >> 6) & 0x3F));
        put(0x80 | (character & 0x3F));
    } else {
        put(0xF0 | (character >> 18));
        put(0x80 | ((character >> 12) & 0x3F));
        put(0x80 | ((character >> 6) & 0x3F));
        put(0x80 | (character & 0x3F));
    }
}

bool controlCharacter(char32_t character) { return character < 0x20 || (character >= 0x7F && character <= 0x9F); }

std::string codePointName(char32_t character) {
    char name[16];
    // Four digits are the minimum, so U+1F600 prints five; even eight digits fit the buffer.
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(character));
    return name;
}

bool firstControl(std::string_view text, char32_t* found) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8CharacterLength(text, at);
        // Malformed bytes end the search with false and leave found unset, so false rules out a
        // control only in text that validUtf8 accepts.
        if (length == 0) return false;
        const char32_t character = utf8Character(text, at);
        if (controlCharacter(character)) {
            *found = character;
            return true;
        }
        at += length;
    }
    return false;
}
