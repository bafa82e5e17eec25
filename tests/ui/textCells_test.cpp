// The cells a text takes: on a terminal with a UTF-8 character type each character's width
// as the character type gives it (CJK two, a combining mark none of its own, a character
// the terminal cannot print one, for the replacement it shows); on the panel a byte each.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "ui/editorGlyphs.h"
#include "ui/textCells.h"

namespace {

// Checks how text is split into characters and measured in screen cells, and what is drawn for
// characters that cannot be printed. The two tests walk tables of byte strings, publish a cell
// coding through the fixture and compare the results of textCells with each row. The coding is
// shared state that textCells reads from the published glyphs, so it has to be published before
// each group of checks.
const std::string zhong = "\xE4\xB8\xAD";  // 中
const std::string wen = "\xE6\x96\x87";    // 文
const std::string acute = "\xCC\x81";      // a combining acute accent
const std::string grinning = "\xF0\x9F\x98\x80";
const std::string replacement = "\xEF\xBF\xBD";

class textCellsTest : public testing::Test {
protected:
    // The UTF-8 expectations depend on this character type, since the widths come from it.
    void SetUp() override { setlocale(LC_CTYPE, "C.UTF-8"); }
    // Publishes default glyphs again, so that a coding chosen here does not carry over into a
    // later test.
    void TearDown() override { publishGlyphs(editorGlyphs{}); }
    static void showCellsAs(cellCoding cells) {
        editorGlyphs look;
        look.cells = cells;
        publishGlyphs(look);
    }
};

TEST_F(textCellsTest, cellCounts) {
    const struct {
        const char* what;
        std::string text;
        int terminalCells;
        // A mark joins the character before it: e, two accents and x make 2 characters in 2 cells.
        // A leading mark stands as a character of its own.
        int terminalCharacters;
        // For the CJK row, 3 + 3 + 3 bytes give 9, against 2 + 2 + 3 = 7 terminal cells.
        int panelCells;  // a byte each
    } cases[] = {
        {"nothing", "", 0, 0, 0},
        {"ASCII", "ab c", 4, 4, 4},
        {"a precomposed e acute", "\xC3\xA9", 1, 1, 2},
        {"CJK", zhong + wen + " ab", 7, 5, 9},
        {"a character beyond the first plane", grinning, 2, 1, 4},
        {"a combining mark after its character", "e" + acute, 1, 1, 3},
        {"two marks after one character", "e" + acute + acute + "x", 2, 2, 6},
        {"a mark after a wide character", zhong + acute, 2, 1, 5},
        {"a mark with no character before it", acute + "e", 2, 2, 3},
        {"a control character", "a\x1b", 2, 2, 2},
        {"a C1 control character", "\xC2\x85", 1, 1, 2},
        {"a code point not assigned", "\xCD\xB8", 1, 1, 2},
        {"a stray byte", "\xFF" "a", 2, 2, 2},
        {"the replacement character", replacement, 1, 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        showCellsAs(cellCoding::utf8Cells);
        EXPECT_EQ(textCells::cellCount(c.text), c.terminalCells);
        EXPECT_EQ(static_cast<int>(textCells::characters(c.text).size()), c.terminalCharacters);
        showCellsAs(cellCoding::byteCells);
        EXPECT_EQ(textCells::cellCount(c.text), c.panelCells);
    }
}

TEST_F(textCellsTest, whatTheTerminalShowsForACharacter) {
    const struct {
        const char* what;
        std::string character;
        std::string shown;
    } cases[] = {
        {"a printable character as it is", zhong, zhong},
        {"a character with its marks as it is", "e" + acute, "e" + acute},
        {"a mark with no character before it over a blank", acute, " " + acute},
        {"a control character as the replacement character", "\x1b", replacement},
        {"a stray byte as the replacement character", "\xFF", replacement},
        {"the marks of a control character after the replacement", "\x07" + acute, replacement + acute},
    };
    showCellsAs(cellCoding::utf8Cells);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(textCells::shown(c.character), c.shown);
        // A lone accent is shown as a blank plus the accent, which must still measure the one cell
        // counted for the accent itself.
        EXPECT_EQ(textCells::cellCount(textCells::shown(c.character)), textCells::cellsOf(c.character))
            << "drawn in the cells it is counted in";
    }
    showCellsAs(cellCoding::byteCells);
    // On its own this byte is incomplete UTF-8, so the result depends on the byte coding published
    // just before.
    EXPECT_EQ(textCells::shown("\xDE"), "\xDE") << "the panel's glyph bytes stay";
}

}  // namespace
