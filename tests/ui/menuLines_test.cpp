// Writes into the menu's display lines: a text is clipped at the line's width in cells and
// a character is written whole or leaves blanks, whether the device shows a character in
// the cells of its width (a terminal with a UTF-8 character type) or a cell per byte (the
// panel, whose lines hold its own glyph bytes).
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "ui/editorGlyphs.h"
#include "ui/menuLines.h"

namespace {

// Checks menuLines on plain char buffers, comparing the whole line byte for byte after each write.
// How a text maps to cells is not passed to the writes: a test puts a cellCoding into an
// editorGlyphs and publishes it, and the writes that follow go by it. That published look is
// shared state, so publishing has to come before writing, and the fixture puts a default look back
// after each test.
const std::string e = "\xC3\xA9";      // é
const std::string zhong = "\xE4\xB8\xAD";  // 中, two cells
const std::string wen = "\xE6\x96\x87";    // 文, two cells
const std::string acute = "\xCC\x81";     // a combining acute accent
// U+FFFD in UTF-8: three bytes that take one cell in the terminal rows.
const std::string replacement = "\xEF\xBF\xBD";

class menuLineWrites : public testing::Test {
protected:
    // The utf8Cells rows hold multibyte, two-cell and combining characters, so they need a UTF-8
    // character type. TearDown does not set the locale back.
    void SetUp() override { setlocale(LC_CTYPE, "C.UTF-8"); }
    void TearDown() override { publishGlyphs(editorGlyphs{}); }
};

TEST_F(menuLineWrites, aTextIsWrittenAWholeCharacterAtATime) {
    // Each row is one write into a line that already has text, and cells the write does not reach
    // must keep theirs. For example, on the panel an é at column -1 has its bytes in cells -1 and
    // 0: the half inside the line becomes a blank, A lands in cell 1 and the dot in cell 2 stays,
    // giving " A.".
    const struct {
        const char* what;
        cellCoding cells;
        int width;
        std::string before;  // the line's text before the write
        // Counted in cells, not bytes; negative when the text starts left of the line.
        int column;
        std::string text;
        // May have more bytes than the line has cells, but a line's bytes are bounded too: in the
        // row with maxWidth - 1 dots the first é brings the line to maxWidth bytes, so the second
        // leaves a blank.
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
        {"terminal: wide characters take two cells", cellCoding::utf8Cells, 6, "......", 0, zhong + wen + "ab",
         zhong + wen + "ab"},
        {"terminal: a wide character with one cell left leaves a blank", cellCoding::utf8Cells, 5, ".....", 0,
         "ab" + zhong + wen, "ab" + zhong + " "},
        {"terminal: a wide character across the line's start leaves a blank", cellCoding::utf8Cells, 3, "...", -1,
         zhong + "a", " a."},
        {"terminal: the first half of a wide character written over", cellCoding::utf8Cells, 4, zhong + wen, 0, "x",
         "x " + wen},
        {"terminal: the second half of a wide character written over", cellCoding::utf8Cells, 4, zhong + wen, 1,
         "xy", " xy "},
        {"terminal: a wide character written over two narrow ones", cellCoding::utf8Cells, 4, "abcd", 1, zhong,
         "a" + zhong + "d"},
        {"terminal: after a wide character, the cells count its two", cellCoding::utf8Cells, 4, zhong + "cd", 3, "x",
         zhong + "cx"},
        {"terminal: a combining mark goes with its character", cellCoding::utf8Cells, 3, "...", 0,
         "e" + acute + "ab", "e" + acute + "ab"},
        {"terminal: a mark after the line's character stands over a blank", cellCoding::utf8Cells, 3, "...", 1,
         acute, ". " + acute + "."},
        {"terminal: a control character shows as the replacement character", cellCoding::utf8Cells, 3, "...", 0,
         "a\x1b" "b", "a" + replacement + "b"},
        {"terminal: a stray byte shows as the replacement character", cellCoding::utf8Cells, 3, "...", 0, "a\xFF",
         "a" + replacement + "."},
        {"panel: a wide character's bytes are cells", cellCoding::byteCells, 4, "....", 0, zhong + "ab",
         zhong + "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        editorGlyphs look;
        look.cells = c.cells;
        publishGlyphs(look);
        char line[menuLines::bufferSize];
        // string::copy writes no terminator, so the next line adds it.
        c.before.copy(line, c.before.size());
        line[c.before.size()] = '\0';
        menuLines::put(line, c.width, c.column, c.text);
        EXPECT_EQ(std::string(line), c.after);
    }
}

TEST_F(menuLineWrites, aTextIsCentredByItsCells) {
    editorGlyphs look;
    look.cells = cellCoding::utf8Cells;
    publishGlyphs(look);
    // Each text takes four cells, though "Café" has five bytes and the others six. In ten cells
    // that leaves six, three blanks on each side; centring by bytes would shift them.
    const struct {
        std::string text, line;
    } cases[] = {{"Caf" + e, "   Caf" + e + "   "}, {zhong + wen, "   " + zhong + wen + "   "},
                 {"Cafe" + acute, "   Cafe" + acute + "   "}};
    for (const auto& c : cases) {
        char line[menuLines::bufferSize];
        menuLines::fill(line, 10);
        menuLines::putCentred(line, 10, 0, c.text);
        EXPECT_EQ(std::string(line), c.line);
    }
}

}  // namespace
