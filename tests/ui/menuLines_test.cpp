// Writes into the menu's display lines: a text is clipped at the line's width in cells and
// a character is written whole or leaves blanks, whether the device shows a character in
// one cell (a terminal) or a cell per byte (the panel, whose lines hold its own glyph bytes).
#include <gtest/gtest.h>

#include <string>

#include "ui/editorGlyphs.h"
#include "ui/menuLines.h"

namespace {

const std::string e = "\xC3\xA9";  // é

TEST(menuLines, aTextIsWrittenAWholeCharacterAtATime) {
    const struct {
        const char* what;
        cellCoding cells;
        int width;
        std::string before;  // the line's text before the write
        int column;
        std::string text;
        std::string after;
    } cases[] = {
        {"terminal: an é in the last cell", cellCoding::utf8Cells, 4, "....", 0, "ABC" + e + "D", "ABC" + e},
        {"panel: an é one cell short of room", cellCoding::byteCells, 4, "....", 0, "ABC" + e, "ABC "},
        {"panel: an é in the last two cells", cellCoding::byteCells, 5, ".....", 0, "ABC" + e, "ABC" + e},
        {"terminal: after an é, the cells count characters", cellCoding::utf8Cells, 4, "A" + e + "CD", 2, "xy",
         "A" + e + "xy"},
        {"terminal: an é written over", cellCoding::utf8Cells, 4, "A" + e + "CD", 1, "b", "AbCD"},
        {"panel: its glyph bytes stay bytes", cellCoding::byteCells, 4, "\xDE\x94\x94\x94", 2, "ab",
         "\xDE\x94" "ab"},
        {"panel: an é across the line's start", cellCoding::byteCells, 3, "...", -1, e + "A", " A."},
        {"terminal: a line with no room left for a long character", cellCoding::utf8Cells, menuLines::maxWidth - 1,
         std::string(static_cast<size_t>(menuLines::maxWidth - 1), '.'), 0, e + e,
         e + " " + std::string(static_cast<size_t>(menuLines::maxWidth - 3), '.')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        editorGlyphs look;
        look.cells = c.cells;
        publishGlyphs(look);
        char line[menuLines::bufferSize];
        c.before.copy(line, c.before.size());
        line[c.before.size()] = '\0';
        menuLines::put(line, c.width, c.column, c.text);
        EXPECT_EQ(std::string(line), c.after);
    }
    publishGlyphs(editorGlyphs{});
}

TEST(menuLines, aTextIsCentredByItsCells) {
    editorGlyphs look;
    look.cells = cellCoding::utf8Cells;
    publishGlyphs(look);
    char line[menuLines::bufferSize];
    menuLines::fill(line, 10);
    menuLines::putCentred(line, 10, 0, "Caf" + e);
    EXPECT_EQ(std::string(line), "   Caf" + e + "   ");
    publishGlyphs(editorGlyphs{});
}

}  // namespace
