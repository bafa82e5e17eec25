// Clipped writes into the menu's display lines.
#include "ui/menuLines.h"

#include <algorithm>

namespace menuLines {

void fill(char* line, int width, char c) {
    std::fill(line, line + width, c);
    line[width] = '\0';
}

int put(char* line, int width, int column, const std::string& text) {
    for (const char c : text) {
        if (column >= width) break;
        if (column >= 0) line[column] = c;
        ++column;
    }
    return column;
}

void putCentred(char* line, int width, int from, const std::string& text) {
    const int room = width - from;
    const int length = static_cast<int>(text.size());
    put(line, width, from + std::max(0, (room - length) / 2), text);
}

}  // namespace menuLines
