// Splitting texts into whole characters and counting the cells they take: bytes on the
// panel, the character type's widths (wcwidth) on a terminal.
#include "ui/textCells.h"

#include <algorithm>
#include <cwchar>

#include "services/utf8Text.h"
#include "ui/editorGlyphs.h"

namespace textCells {

namespace {

constexpr int unprintable = -1;
const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD

bool terminalCells() { return publishedGlyphs().cells == cellCoding::utf8Cells; }

// The width of the character that starts the text, as the character type has it: 0, 1 or 2,
// or unprintable for a control, a code point it does not know and a stray byte.
int widthOfFirst(const std::string& text) {
    wchar_t code = 0;
    std::mbstate_t state{};
    const size_t length = std::mbrtowc(&code, text.data(), text.size(), &state);
    if (length == 0 || length > text.size()) return unprintable;
    return wcwidth(code);
}

}  // namespace

std::vector<std::string> characters(const std::string& text) {
    std::vector<std::string> split;
    for (size_t at = 0; at < text.size();) {
        // A byte that starts no character stands alone.
        const size_t length = std::max<size_t>(1, utf8CharacterLength(text, at));
        std::string character = text.substr(at, length);
        at += length;
        if (terminalCells() && !split.empty() && widthOfFirst(character) == 0) split.back() += character;
        else split.push_back(std::move(character));
    }
    return split;
}

int cellsOf(const std::string& character) {
    if (!terminalCells()) return static_cast<int>(character.size());
    return std::max(1, widthOfFirst(character));
}

int cellCount(const std::string& text) {
    if (!terminalCells()) return static_cast<int>(text.size());
    int cells = 0;
    for (const std::string& character : characters(text)) cells += cellsOf(character);
    return cells;
}

std::string shown(const std::string& character) {
    if (!terminalCells() || character.empty()) return character;
    const int width = widthOfFirst(character);
    if (width == 0) return " " + character;
    if (width > 0) return character;
    const size_t first = std::max<size_t>(1, utf8CharacterLength(character, 0));
    return replacement + character.substr(first);
}

}  // namespace textCells
