// Clipped writes into the menu's display lines, whole characters at a time.
#include "ui/menuLines.h"

#include <algorithm>
#include <vector>

#include "ui/editorGlyphs.h"
#include "ui/textCells.h"

namespace menuLines {

namespace {

// A panel's line: a cell per byte, and the line may hold any byte (programmable
// character 0 among them). A character that would reach past the line leaves blanks.
int putBytes(char* line, int width, int column, const std::string& text) {
    for (const std::string& character : textCells::characters(text)) {
        if (column >= width) break;
        const bool whole = column >= 0 && column + static_cast<int>(character.size()) <= width;
        for (const char byte : character) {
            if (column >= width) break;
            if (column >= 0) line[column] = whole ? byte : ' ';
            ++column;
        }
    }
    return column;
}

// A terminal's line: a cell per character, so a line of the width may hold more bytes than
// cells; a character the buffer has no room for (only a wide line of long characters
// comes there) leaves a blank.
int putCharacters(char* line, int width, int column, const std::string& text) {
    std::vector<std::string> cells = textCells::characters(line);
    cells.resize(static_cast<size_t>(width), " ");
    for (const std::string& character : textCells::characters(text)) {
        if (column >= width) break;
        if (column >= 0) cells[static_cast<size_t>(column)] = character;
        ++column;
    }
    std::string joined;
    for (size_t k = 0; k < cells.size(); ++k) {
        const size_t blanksAfter = cells.size() - k - 1;
        const bool room = joined.size() + cells[k].size() + blanksAfter <= static_cast<size_t>(maxWidth);
        joined += room ? cells[k] : " ";
    }
    std::copy(joined.begin(), joined.end(), line);
    line[joined.size()] = '\0';
    return column;
}

}  // namespace

void fill(char* line, int width, char c) {
    std::fill(line, line + width, c);
    line[width] = '\0';
}

int put(char* line, int width, int column, const std::string& text) {
    if (publishedGlyphs().cells == cellCoding::utf8Cells) return putCharacters(line, width, column, text);
    return putBytes(line, width, column, text);
}

void putCentred(char* line, int width, int from, const std::string& text) {
    const int room = width - from;
    const int length = textCells::cellCount(text);
    put(line, width, from + std::max(0, (room - length) / 2), text);
}

}  // namespace menuLines
