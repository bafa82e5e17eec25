// Splitting texts into whole UTF-8 characters and counting the cells they take.
#include "ui/textCells.h"

#include "ui/editorGlyphs.h"

namespace {

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at the place (no overlong form, no
// surrogate, nothing above U+10FFFF), or 1 for a byte that starts none.
size_t sequenceLength(const std::string& text, size_t at) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    size_t length = 1;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    else return 1;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    if (at + length > text.size() || byte(1) < low || byte(1) > high) return 1;
    for (size_t k = 2; k < length; ++k)
        if (!continuation(byte(k))) return 1;
    return length;
}

}  // namespace

namespace textCells {

std::vector<std::string> characters(const std::string& text) {
    std::vector<std::string> split;
    for (size_t at = 0; at < text.size();) {
        const size_t length = sequenceLength(text, at);
        split.push_back(text.substr(at, length));
        at += length;
    }
    return split;
}

int cellsOf(const std::string& character) {
    if (publishedGlyphs().cells == cellCoding::utf8Cells) return 1;
    return static_cast<int>(character.size());
}

int cellCount(const std::string& text) {
    if (publishedGlyphs().cells == cellCoding::byteCells) return static_cast<int>(text.size());
    return static_cast<int>(characters(text).size());
}

}  // namespace textCells
