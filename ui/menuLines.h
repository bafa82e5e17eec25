// Writing into the menu's fixed-width display lines: every write is clipped to the line
// width in cells, so no text can reach past a line whatever its length, and a character
// is written whole or not at all.
#pragma once

#include <string>

namespace menuLines {
constexpr int bufferSize = 301;  // 300 bytes and a terminator
constexpr int maxWidth = bufferSize - 1;

// Blanks (or c) over the whole width, ended at the width.
void fill(char* line, int width, char c = ' ');
// The text from the cell on, clipped to the width; returns the cell after it.
int put(char* line, int width, int column, const std::string& text);
// The text centred in the columns from `from` to the end of the line.
void putCentred(char* line, int width, int from, const std::string& text);
}  // namespace menuLines
