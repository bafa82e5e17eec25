// Splitting texts into whole UTF-8 characters and counting the cells they take.
#include "ui/textCells.h"

#include <algorithm>

#include "services/utf8Text.h"
#include "ui/editorGlyphs.h"

namespace textCells {

std::vector<std::string> characters(const std::string& text) {
    std::vector<std::string> split;
    for (size_t at = 0; at < text.size();) {
        // A byte that starts no character stands alone.
        const size_t length = std::max<size_t>(1, utf8CharacterLength(text, at));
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
