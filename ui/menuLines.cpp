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

// A terminal's line: a cell for a narrow character, two for a wide one, so that a line of
// the width may hold more bytes than cells. The cells written over lose the whole of a wide
// character they cover part of (its other half turns blank); a wide character with one
// cell left at the line's end, and one the buffer has no room for (only a wide line of long
// characters comes there), leave blanks.
int putCharacters(char* line, int width, int column, const std::string& text) {
    constexpr const char* secondHalf = "";  // the cell a wide character's first one covers too
    std::vector<std::string> cells;
    for (const std::string& character : textCells::characters(line)) {
        cells.push_back(character);
        cells.resize(cells.size() + static_cast<size_t>(textCells::cellsOf(character) - 1), secondHalf);
    }
    cells.resize(static_cast<size_t>(width), " ");
    if (!cells.empty() && textCells::cellsOf(cells.back()) > 1) cells.back() = " ";
    // A character is at most two cells wide: a second half's first lies just before it.
    const auto blank = [&](int at) {
        if (at < 0 || at >= width) return;
        const auto cell = [&](int k) -> std::string& { return cells[static_cast<size_t>(k)]; };
        if (cell(at) == secondHalf) cell(at - 1) = " ";
        else if (at + 1 < width && cell(at + 1) == secondHalf) cell(at + 1) = " ";
        cell(at) = " ";
    };
    for (const std::string& character : textCells::characters(text)) {
        if (column >= width) break;
        const int take = textCells::cellsOf(character);
        const bool whole = column >= 0 && column + take <= width;
        for (int k = column; k < column + take; ++k) blank(k);
        if (whole) {
            cells[static_cast<size_t>(column)] = textCells::shown(character);
            for (int k = column + 1; k < column + take; ++k) cells[static_cast<size_t>(k)] = secondHalf;
        }
        column += take;
    }
    std::string joined;
    for (size_t k = 0; k < cells.size(); ++k) {
        if (cells[k] == secondHalf) continue;
        const size_t take = static_cast<size_t>(textCells::cellsOf(cells[k]));
        // A byte at least for each cell after this character's.
        const size_t cellsAfter = cells.size() - k - take;
        const bool room = joined.size() + cells[k].size() + cellsAfter <= static_cast<size_t>(maxWidth);
        joined += room ? cells[k] : std::string(take, ' ');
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
