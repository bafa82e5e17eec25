// The tree editor through a form of the tests' own that keeps the written lines: golden
// screens at one header and three body lines of 20 columns, the key state machine, the
// edit control of every kind and its commit through a recording configuration link that
// answers as the master would, or not at all.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "cfgTestItems.h"
#include "config/videvi_config.h"
#include "fakeClock.h"
#include "qmCU/cuMenuTables.h"
#include "recorders.h"
#include "treeTestForm.h"

namespace {

using namespace treeEditKey;
using screenLines = std::vector<std::string>;

// Closes a menu table. The tables below have no count of their own, so each ends with this row of
// -1 ids and null names, as the terminal tests' stopRow does with a row of the same content.
constexpr treeItemDef endRow{-1, -1, 0, 0, nullptr, nullptr, 0, nullptr};

// A menu with one row of every kind the real tables do not have.
const treeItemDef testTable[] = {
    {-1, 500, 0, 0, "ITEMS", "Test Items", 0, nullptr},
    {500, 3, 1, 0, "DIGITAL VOL", "Digital Gain", 0, nullptr},
    {500, 0, 2, 0, "UI VERSION", "UI Version", 0, nullptr},
    {500, 13, 1, 0, "SOURCE", "Audio Source", 0, nullptr},
    {500, 6, 1, 0, "IP ADDRESS", "Dest IP Address", 0, nullptr},
    {500, 8, 1, 0, "MAC ADDRESS", "Dest MAC Address", 0, nullptr},
    {500, 2, 1, 0, "SW UPDATE FILE", "Update File", 0, nullptr},
    {500, 7, 1, 0, "PORT NUMBER", "Dest Port Number", 0, nullptr},
    {500, 24, 1, 0, "DATE TIME", "Date and Time", 0, nullptr},
    {500, 55, 1, 0, "STATUS", "System Status", 0, nullptr},
    {500, 141, 1, 0, "SLOGAN", "Station Slogan", 0, nullptr},
    {-1, 501, 0, 0, "SCREENS", "Screens", 0, nullptr},
    {501, 330, 3, 0, "DIGITAL LEVELS", "Digital Levels", 0, nullptr},
    {501, 322, 3, 0, "Contrast", "LCD Contrast", 0, nullptr},
    {501, 331, 3, 0, "ANALOG LEVELS", "Analog Levels", 0, nullptr},
    {501, 336, 4, 0, "VERSION", "View SW Version", 0, nullptr},
    {-1, 15, 1, 0, "ACCESS", "Access Level", 0, nullptr},
    {-1, 502, 0, 3, "FACTORY", "Factory Menu", 0, nullptr},
    {502, 65, 1, 3, "WD Enable", "Watchdog Enable", 0, nullptr},
    endRow,
};
// Positions in the test menu.
constexpr int gainRow = 0;
// The row constants count from 0 within the list of node 500, so they follow the order of the
// table and not the item ids. A row put in or moved there shifts the constants after it. Position
// 1, UI Version, has none because it is only shown and never edited.
constexpr int sourceRow = 2;
constexpr int ipRow = 3;
constexpr int macRow = 4;
constexpr int fileRow = 5;
constexpr int portRow = 6;
constexpr int dateRow = 7;
constexpr int statusRow = 8;
// The last row of the list. It also serves as the number of ups that bring the selection to the
// top from wherever it stands.
constexpr int sloganRow = 9;

// The fixture most tests here share: a configuration with all its items, a link that records what
// is sent to the master and answers for it, and a form that keeps its lines as strings. A test
// starts the form itself, because the table and the screen size differ from test to test.
class treeEditorTest : public testing::Test {
protected:
    // The configuration takes ownership of the link, so the plain pointer is taken before the
    // move; afterwards the unique_ptr is empty. The link answers out of the same configuration it
    // is attached to, which is how a saved value comes back as the master's.
    treeEditorTest() {
        cfg.addAllConfigItems();
        auto recorder = std::make_unique<recordingLink>();
        link = recorder.get();
        link->answerFor(&cfg);
        cfg.attachLink(std::move(recorder));
    }
    // Starts the form on one header line and three body lines of 20 columns unless told otherwise.
    // The 2 is the access level given; a table that holds the access level item, as testTable
    // does, takes that item's value instead.
    int start(const treeItemDef* table, const treeItemDef* second = nullptr, int body = 3, int header = 1,
              int width = 20) {
        // The result is 0 on success and is left to the caller to check, since no other call on
        // the form makes sense after a failure.
        return form.TreeEditInit(&cfg, table, &log, body, header, 0, width, nullptr, 0, 2, second);
    }
    // Into the test menu's item list, then to the row's value view.
    void toValueView(int row, int width = 20) {
        // An ASSERT in a helper returns from the helper only, and the calling test goes on. A
        // failed start therefore shows up here first and then in the checks that follow it.
        ASSERT_EQ(start(testTable, nullptr, 3, 1, width), 0);
        // The first right enters Test Items, which is selected at the root. The downs then pick
        // the row, and the second right opens its value: for ipRow that is right, three downs,
        // right.
        form.key(right);
        for (int i = 0; i < row; ++i) form.key(down);
        form.key(right);
        ASSERT_TRUE(form.inValueView());
    }
    // One select in the value view begins the edit. This works only for rows that can be edited;
    // on a row that is only shown, select leaves the mode at navigation and the check here fails.
    void toEdit(int row) {
        toValueView(row);
        form.key(selectKey);
        ASSERT_EQ(form.mode(), editorMode::editing);
    }
    std::vector<std::string> reports() const {
        return sink.reports();
    }
    // Reads the value back from the configuration and not from the screen, so a test can tell what
    // was stored from what is drawn. An item that gives no text reads as "none".
    std::string itemText(int32_t id) const {
        char text[256];
        return cfg.getItemText(id, text, sizeof text) == 0 ? text : "none";
    }

    // The order of these members matters: the log is built with the address of the sink, so the
    // sink comes first. The form is declared last and so is destroyed first, while the
    // configuration and the log it was started with still exist.
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    videvi_config cfg;
    // Not owned: it points into the link that cfg holds and is valid as long as cfg keeps that
    // link.
    recordingLink* link = nullptr;
    treeTestForm form;
};

TEST_F(treeEditorTest, rootHeaderAndListWithItsScrollGlyphs) {
    ASSERT_EQ(start(cuMenuTable), 0);
    EXPECT_EQ(form.screen, (screenLines{"MAIN MENU    KQVR-FM", "->Edit Settings     ", "  View Status       ",
                                        "                    "}));
    // Inside a menu the header shows the menu's short name and only the band at the right; the
    // call sign stands on the main menu alone. The 'v' in the first column of the last line says
    // that the list goes on below.
    form.key(right);
    EXPECT_EQ(form.screen, (screenLines{"SETTINGS          FM", "->System Settings   ", "  Date & Time       ",
                                        "v Exciter Config    "}));
    // Four downs select the fifth row. The window then shows rows 3 to 5 counted from 0, with the
    // selection in the middle, so that a neighbour stays in sight on both sides and both scroll
    // glyphs appear.
    form.keys({down, down, down, down});
    EXPECT_EQ(form.screen, (screenLines{"SETTINGS          FM", "^ Network Config    ", "->Audio Control     ",
                                        "v Diversity Delay   "}));
    // Runs to the end of the list. There the selection moves to the bottom line, since no row is
    // left to show under it, and the 'v' is gone.
    for (int i = 0; i < 12; ++i) form.key(down);
    EXPECT_EQ(form.screen, (screenLines{"SETTINGS          FM", "^ Station Info      ", "  SIS Schedule      ",
                                        "->Maintenance       "}))
        << "at level 2 Logs is hidden";
    // The header is checked after escape has drawn the main menu again. The call sign is cut to
    // its first four characters, so "WXYZ123" with the AM band reads "WXYZ-AM" and the line keeps
    // its 20 columns.
    form.setAmBand(true);
    form.setCallSign("WXYZ123");
    form.key(escape);
    EXPECT_EQ(form.line(0), "MAIN MENU    WXYZ-AM");
}

// The label is centred in dots and the value in blanks. "Digital Gain" has 12 characters and gets
// 4 dots on each side; "0dB" has 3, and of the 17 blanks left the odd one goes to the left. A
// scroll glyph replaces the first character of its line, so "UI Version" loses one of its 5
// leading dots to '^'.
TEST_F(treeEditorTest, valueViewWithFillCentredLabelAndEditHint) {
    toValueView(gainRow);
    EXPECT_EQ(form.screen, (screenLines{"ITEMS             FM", "....Digital Gain....", "         0dB        ",
                                        "v ('SELECT' to edit)"}));
    // Down in the value view goes straight to the next item's value without a return to the list,
    // and left then comes back to the list on that item's row.
    form.key(down);
    EXPECT_EQ(form.screen, (screenLines{"ITEMS             FM", "^....UI Version.....", "          0         ",
                                        "v                   "}))
        << "an item that is only shown has no edit hint";
    form.key(selectKey);
    EXPECT_EQ(form.mode(), editorMode::navigation) << "select on a shown item does nothing";
    form.key(right);
    EXPECT_TRUE(form.inValueView()) << "right keeps the value view";
    form.key(left);
    EXPECT_FALSE(form.inValueView());
    EXPECT_EQ(form.line(2), "->UI Version        ");
    form.key(selectKey);
    EXPECT_EQ(form.mode(), editorMode::navigation) << "select in the list does nothing";
}

TEST_F(treeEditorTest, spinClampsAtItsLimitsAndSaves) {
    toEdit(gainRow);
    EXPECT_EQ(form.screen, (screenLines{"ITEMS             FM", "*** Digital Gain ***", " Prev:0dB           ",
                                        "  New:0             "}));
    EXPECT_EQ(form.control().editKind(), editControl::kind::numberSpin);
    // Rows count from the header as 0, so the entry line is row 3. Column 6 is the first cell
    // after the six characters of "  New:".
    EXPECT_EQ(form.cursorRow(), 3);
    EXPECT_EQ(form.cursorColumn(), 6);
    // Nine presses from 0 are two more than the range allows. The value stops at 7 and does not
    // wrap to the bottom, unlike the character sets of the text entries.
    for (int i = 0; i < 9; ++i) form.key(up);
    EXPECT_EQ(form.line(3), "  New:7             ") << "7 is the top";
    form.key(selectKey);
    EXPECT_EQ(form.line(1), "  \x1c=Save  X=Cancel  ");
    EXPECT_EQ(form.line(2), "'>'=continue editing");
    EXPECT_FALSE(form.cursorVisible()) << "no cursor on the confirmation";
    form.key(right);
    EXPECT_EQ(form.line(1), "*** Digital Gain ***") << "right restores the lines and goes on editing";
    // Left lowers a spin value as down does, here from 7 to 6. Escape then opens the confirmation
    // just as select did before, and the select after it saves.
    form.key(left);
    form.key(escape);
    form.key(selectKey);
    EXPECT_EQ(form.mode(), editorMode::navigation);
    ASSERT_EQ(link->requests.size(), 1u);
    EXPECT_EQ(link->requests[0].name, "Volume_Adjust");
    // The plain number is sent, without the "dB" the value view adds, and without quotes because
    // it is no text.
    EXPECT_EQ(link->requests[0].value, "6");
    EXPECT_FALSE(link->requests[0].quote);
    EXPECT_EQ(link->idRequests, (std::vector<std::string>{"3", "3"}))
        << "the item is asked back, and again once the master's first answer came";
    EXPECT_EQ(itemText(3), "6") << "the master's answer";
    EXPECT_EQ(form.line(2), "         6dB        ");
    EXPECT_EQ(form.changedItemAt(0), 3);
}

TEST_F(treeEditorTest, escapeTwiceCancelsAndStillReportsTheItem) {
    // With no glyphs for the two keys the confirmation names them in words instead.
    form.setConfirmGlyphs(0, 0);
    toEdit(gainRow);
    // The first escape only opens the confirmation; the second one there cancels. Nothing is sent
    // and the item keeps its 0, yet its id stands in the list of changed items, so whoever reads
    // that list must not take an entry as proof of a new value.
    form.keys({down, escape});
    EXPECT_EQ(form.line(1), "Enter=Save Esc=Quit ");
    form.key(escape);
    EXPECT_EQ(form.mode(), editorMode::navigation);
    EXPECT_TRUE(link->requests.empty());
    EXPECT_EQ(itemText(3), "0");
    EXPECT_EQ(form.changedItemCount(), 1);
    EXPECT_EQ(form.changedItemAt(0), 3);
    // An index past the end of the list gives -1, which cannot be mistaken for an item, since 0 is
    // a valid id.
    EXPECT_EQ(form.changedItemAt(1), -1);
}

// The title takes one of the three body lines, so the list has two. The selection stands between
// ">>" and " <<<", and the markers are cut where the line ends: "Generated Pulse" has 15
// characters, which leaves room for only two of the three '<'.
TEST_F(treeEditorTest, choiceListDrawsItsWindowAroundTheSelection) {
    toEdit(sourceRow);
    EXPECT_EQ(form.line(1), "*** Audio Source ***");
    EXPECT_EQ(form.line(2), ">>Digital In <<<    ");
    EXPECT_EQ(form.line(3), "  Live Analog       ");
    form.key(down);
    EXPECT_EQ(form.line(2), ">>Live Analog <<<   ");
    EXPECT_EQ(form.line(3), "  Delayed Analog    ");
    // Left moves on through the choices as down does, so six presses from the second choice end on
    // the last one. The selection then drops to the lower line with the choice before it above.
    for (int i = 0; i < 6; ++i) form.key(left);
    EXPECT_EQ(form.line(2), "  Generated Pulse   ");
    EXPECT_EQ(form.line(3), ">>RTP Stream In <<< ") << "the last choice: no following row";
    form.key(up);
    EXPECT_EQ(form.line(2), "  Generated Tone    ");
    EXPECT_EQ(form.line(3), ">>Generated Pulse <<");
    EXPECT_FALSE(form.cursorVisible());
    form.key(selectKey);
    EXPECT_EQ(form.line(3), ">>Generated Pulse <<") << "the confirmation shows the choice";
    form.key(selectKey);
    ASSERT_EQ(link->requests.size(), 1u);
    // What goes to the master is the number of the choice, not the text shown for it.
    EXPECT_EQ(link->requests[0].value, "5");
    EXPECT_EQ(form.line(2), "   Generated Pulse  ");
}

TEST_F(treeEditorTest, aValueOutsideItsChoicesIsNotEdited) {
    // Sets the item directly in the configuration, without the link, to a number that none of its
    // choices has. The edit could not show a current choice for it, so select reports the error
    // and stays in navigation.
    cfg.getItem(55)->fromString("50");
    toValueView(statusRow);
    form.key(selectKey);
    EXPECT_EQ(form.mode(), editorMode::navigation);
    EXPECT_EQ(reports(), std::vector<std::string>{"Err #21004 in treeEdit::editControlInit(): Current value not in "
                                                  "list of choices for item"});
}

TEST_F(treeEditorTest, ipv4EntrySkipsTheDots) {
    toEdit(ipRow);
    EXPECT_EQ(form.line(2), "Prev:010.010.010.100");
    EXPECT_EQ(form.line(3), " New:010.010.010.100");
    // The dots stand at positions 3, 7 and 11. Three rights from 0 go to 1, 2 and 4, and one left
    // from 4 goes to 2, so the cursor never stops on a dot.
    form.keys({right, right, right});
    EXPECT_EQ(form.control().entryCursor(), 4);
    form.keys({left});
    EXPECT_EQ(form.control().entryCursor(), 2) << "back over the dot";
    form.key(deleteKey);
    EXPECT_EQ(form.line(3), " New:010.010.010.100") << "no delete in an address";
    form.keys({left, left});
    // Twelve digits fill the four groups. The 'x' is refused without moving the cursor, so the
    // digits after it land where they would have without it. The cursor ends on the last digit,
    // position 14, and stays there because an address has a fixed length.
    form.typed("192168x001002");
    EXPECT_EQ(form.line(3), " New:192.168.001.002");
    EXPECT_EQ(form.cursorColumn(), 5 + 14);
    form.keys({selectKey, selectKey});
    ASSERT_EQ(link->requests.size(), 1u);
    // The entry is sent as it stands, with its leading zeros; the item gives the same address back
    // without them.
    EXPECT_EQ(link->requests[0].value, "192.168.001.002");
    EXPECT_EQ(itemText(6), "192.168.1.2");
}

TEST_F(treeEditorTest, macEntryTakesHexInUpperCase) {
    toEdit(macRow);
    EXPECT_EQ(form.line(2), "P:00:00:00:00:00:00 ");
    EXPECT_EQ(form.line(3), "N:00:00:00:00:00:00 ");
    // Each letter is stored in upper case and moves the cursor on. After the second one it passes
    // the colon at position 2 and stands at 3.
    form.typed("ab");
    EXPECT_EQ(form.line(3), "N:AB:00:00:00:00:00 ");
    EXPECT_EQ(form.control().entryCursor(), 3);
    // Up and down step the character under the cursor through 0 to F and leave the cursor where it
    // is: 0 becomes 1, then two downs go through 0 and wrap to F.
    form.key(up);
    EXPECT_EQ(form.line(3), "N:AB:10:00:00:00:00 ");
    form.keys({down, down});
    EXPECT_EQ(form.line(3), "N:AB:F0:00:00:00:00 ") << "before the first comes the last";
}

TEST_F(treeEditorTest, characterEntryEditsAndItsHelp) {
    toEdit(portRow);
    EXPECT_EQ(form.line(3), "  New:9000          ");
    EXPECT_EQ(form.control().entrySize(), 5) << "the maximum 65535 has five digits";
    // Insert opens a blank at the cursor and moves nothing else; the '1' typed next fills it and
    // makes 9000 into 19000. Backspace takes out the character before the cursor and so restores
    // 9000 with the cursor at 0.
    form.key(insertKey);
    form.typed("1");
    EXPECT_EQ(form.line(3), "  New:19000         ");
    form.key(backspace);
    EXPECT_EQ(form.line(3), "  New:9000          ");
    form.keys({fiveForward});
    EXPECT_EQ(form.line(3), "  New:4000          ") << "five forward from 9 wraps to 4";
    // Five rights from 0 get no farther than 4, the place right after the four digits where a
    // fifth can be added.
    form.keys({right, right, right, right, right});
    EXPECT_EQ(form.control().entryCursor(), 4) << "one blank after the text at most";
    // During an edit this key shows the help for the held keys over the title and the previous
    // value. The restore key puts both lines back, and the edited value is not touched.
    form.key(cancelPressed);
    EXPECT_EQ(form.line(1), " ^=x5 v=bckspce     ");
    EXPECT_EQ(form.line(2), " <=delete >=insert  ");
    form.key(restoreLines);
    EXPECT_EQ(form.line(1), "* Dest Port Number *");
    EXPECT_EQ(form.line(2), " Prev:9000          ");
}

TEST_F(treeEditorTest, aLongStringScrollsThroughItsField) {
    cfg.getItem(2)->fromString("abcdefghijklmnopqrstuvwxyz");
    toEdit(fileRow);
    EXPECT_EQ(form.line(3), "abcdefghijklmnopqrst") << "too long for a prefix";
    // The field shows characters 0 to 19. Twenty rights put the cursor on character 20, so the
    // window moves on by one and the line starts at 'b'.
    for (int i = 0; i < 20; ++i) form.key(right);
    EXPECT_EQ(form.line(3), "bcdefghijklmnopqrstu");
    // The typed letter replaces the 'u' at 20 and moves the cursor to 21, so the window starts at
    // 'c'. The 21 lefts that follow are therefore just enough to reach the start again.
    form.typed("Z");
    EXPECT_EQ(form.line(3), "cdefghijklmnopqrstzv") << "the set has only lower case";
    for (int i = 0; i < 21; ++i) form.key(left);
    EXPECT_EQ(form.line(3), "abcdefghijklmnopqrst");
    form.keys({selectKey, selectKey});
    ASSERT_EQ(link->requests.size(), 1u);
    EXPECT_EQ(link->requests[0].name, "UPDATE_FILE");
    // The whole text is sent, also the end that was never in the window, with the one changed
    // letter in its place.
    EXPECT_EQ(link->requests[0].value, "abcdefghijklmnopqrstzvwxyz");
    EXPECT_TRUE(link->requests[0].quote);
}

// A UTF-8 text's characters as this test reads them: a byte that is no continuation byte
// with the continuation bytes after it.
std::vector<std::string> utf8Characters(const std::string& text) {
    std::vector<std::string> characters;
    for (const char byte : text) {
        // Continuation bytes have the form 10xxxxxx, which the mask 0xC0 leaves as 0x80. For
        // "\xC3\xA9" the first byte starts a character and the second joins it. A continuation
        // byte at the very start has nothing to join and becomes a character by itself, which also
        // keeps back() off an empty vector.
        if ((static_cast<unsigned char>(byte) & 0xC0) == 0x80 && !characters.empty()) characters.back() += byte;
        else characters.emplace_back(1, byte);
    }
    return characters;
}

// What a window of `width` cells shows of the text from its character `from` on: the whole
// characters that fit, then blanks; on a terminal a character takes one cell, on the panel
// a cell per byte.
std::string windowOf(const std::string& text, int from, int width, cellCoding cells) {
    // An expected line worked out apart from the form, so that the two can be compared. `from`
    // counts characters and not bytes, and may equal the number of characters, which gives a line
    // of blanks.
    const std::vector<std::string> characters = utf8Characters(text);
    std::string shown;
    int used = 0;
    for (size_t k = static_cast<size_t>(from); k < characters.size(); ++k) {
        const int take = cells == cellCoding::utf8Cells ? 1 : static_cast<int>(characters[k].size());
        // Stops at the first character that does not fit instead of trying the ones after it. With
        // 19 of 20 cells used, an "é" on the panel needs two, so the loop ends and the last cell
        // is filled with a blank.
        if (used + take > width) break;
        shown += characters[k];
        used += take;
    }
    return shown + std::string(static_cast<size_t>(width - used), ' ');
}

// Joins two key sequences so that the cases below can be written as sums. The first is taken by
// value and extended, and neither caller's vector changes.
std::vector<int32_t> operator+(std::vector<int32_t> first, const std::vector<int32_t>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::vector<int32_t> times(int count, int32_t key) { return std::vector<int32_t>(static_cast<size_t>(count), key); }

// The edit keys act on the whole text at the cursor's place, however far it runs beyond the
// window (here the text is longer than the field at the panel's 20 columns and at a
// terminal's 40), a whole character at a time, and the window is drawn from the text after
// each key, with whole characters only (an "é" takes one cell on a terminal, two on the
// panel); insert drops the text's last character only where the text is at its maximum
// length (the slogan's 95).
class wholeTextEdit : public treeEditorTest, public testing::WithParamInterface<std::tuple<int, cellCoding>> {};

TEST_P(wholeTextEdit, theKeysActOnTheWholeTextAndTheWindowShowsIt) {
    const int width = std::get<0>(GetParam());
    const cellCoding cells = std::get<1>(GetParam());
    const bool panel = cells == cellCoding::byteCells;
    const std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // The text has 62 characters, and 33 more make the 95 that the slogan holds at most.
    const std::string longest = text + text.substr(0, 33);
    ASSERT_EQ(longest.size(), 95u);
    const std::string e = "\xC3\xA9";  // é
    const std::string eFirst = e + text;
    // The é in the window's last cell, with the window at the text's start.
    const std::string eAtTheEdge = text.substr(0, static_cast<size_t>(width) - 1) + e + text.substr(static_cast<size_t>(width) - 1);
    // Right past the window's end, then back to the text's first character or the one after it.
    const std::vector<int32_t> outAndBack = times(width + 2, right) + times(width + 1, left);
    // One edit and what must come of it. The window's start and the cursor's cell are given twice,
    // because an "é" takes a different number of cells on the panel and the window may have to
    // move earlier there.
    struct editCase {
        const char* what;
        std::string value;
        std::vector<int32_t> keys;
        std::string saved;
        int shownFrom;  // the character of the text the window starts at, on a terminal
        int cursor;     // the cursor's cell in the window, on a terminal
        int panelShownFrom;
        int panelCursor;
    };
    // Two traces at width 20. Backspace past the end: 25 rights move the window to 6, the key
    // removes character 24, and the cursor stands in cell 24 - 6 = 18. Right onto the "é" at 19:
    // on a terminal it just fits the last cell, but on the panel it needs cells 19 and 20, so the
    // window moves to 1 and the cursor is in cell 18.
    const editCase cases[] = {
        {"insert after two rights", text, {right, right, insertKey}, "AB " + text.substr(2), 0, 2, 0, 2},
        {"delete on the first character", text, {heldDelete}, text.substr(1), 0, 0, 0, 0},
        {"backspace past the window's end", text, times(width + 5, right) + std::vector<int32_t>{heldBackspace},
         std::string(text).erase(static_cast<size_t>(width) + 4, 1), 6, width - 2, 6, width - 2},
        {"insert in a text at its maximum length", longest, {right, right, insertKey},
         "AB " + longest.substr(2, 92), 0, 2, 0, 2},
        {"delete in a text at its maximum length", longest, {heldDelete}, longest.substr(1), 0, 0, 0, 0},
        {"delete on an é", eFirst, {heldDelete}, text, 0, 0, 0, 0},
        {"backspace after an é", eFirst, {right, heldBackspace}, text, 0, 0, 0, 0},
        {"insert before an é", "AB" + e + text, {right, right, insertKey}, "AB " + e + text, 0, 2, 0, 2},
        {"up on an é: the set's first character", eFirst, {up}, "a" + text, 0, 0, 0, 0},
        {"down on an é: the set's last character", eFirst, {down}, "." + text, 0, 0, 0, 0},
        {"a typed character over an é", eFirst, {'x'}, "x" + text, 0, 1, 0, 1},
        {"right onto an é at the window's right edge", eAtTheEdge, times(width - 1, right), eAtTheEdge, 0,
         width - 1, 1, width - 2},
        {"right past an é at the window's right edge", eAtTheEdge, times(width, right), eAtTheEdge, 1, width - 1,
         2, width - 1},
        {"left onto an é at the window's left edge", eFirst, outAndBack + std::vector<int32_t>{left}, eFirst, 0, 0,
         0, 0},
        {"backspace over an é left of the window", eFirst, outAndBack + std::vector<int32_t>{heldBackspace}, text, 0,
         0, 0, 0},
    };
    // The cell coding is set before the form is started, so even its first screen is drawn with
    // it. The form then stays in the slogan's value view for all the cases.
    form.showCellsAs(cells);
    toValueView(sloganRow, width);
    for (const editCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before has saved its text into the same item, so each case first sets its own
        // value and forgets the recorded requests. After a save the form is back in the value
        // view, and one select begins the next edit.
        cfg.getItem(141)->fromString(c.value.c_str());
        link->requests.clear();
        form.key(selectKey);
        ASSERT_EQ(form.mode(), editorMode::editing);
        form.keys(c.keys);
        // These texts are longer than the field, so the entry line has no "New:" in front and the
        // field is the whole line; the cursor's column is then its cell in the window.
        EXPECT_EQ(form.line(3), windowOf(c.saved, panel ? c.panelShownFrom : c.shownFrom, width, cells));
        EXPECT_EQ(form.cursorColumn(), panel ? c.panelCursor : c.cursor);
        // The first select asks for confirmation and the second saves. One request is expected
        // even from the cases that only move the cursor, so a save of an unchanged text is sent as
        // well.
        form.keys({selectKey, selectKey});
        ASSERT_EQ(link->requests.size(), 1u);
        EXPECT_EQ(link->requests[0].value, c.saved);
    }
}

// Four runs: both widths with both cell codings, so neither the panel's width nor a terminal's is
// tied to one way of counting cells.
INSTANTIATE_TEST_SUITE_P(panelAndTerminal, wholeTextEdit,
                         testing::Combine(testing::Values(20, 40),
                                          testing::Values(cellCoding::byteCells, cellCoding::utf8Cells)));

// On a terminal a wide character takes two cells and a combining mark none of its own (it
// goes with the character before it): the cursor stands at the cell where the character the
// keys edit starts, and the field never splits a wide character at its edge, where a blank
// stands instead.
TEST_F(treeEditorTest, onATerminalTheCursorAndTheFieldCountEachCharactersCells) {
    // Two wide characters of three bytes each, and a combining acute accent of two bytes that is
    // drawn over the character before it.
    const std::string zhong = "\xE4\xB8\xAD", wen = "\xE6\x96\x87", acute = "\xCC\x81";
    const std::string nineteen = "abcdefghijklmnopqrs";
    // A value of more than 20 cells leaves no room for the prefixes: the field is the line.
    const std::string longValue = nineteen + zhong + "x";
    // In the first case three rights pass two wide characters and a blank, 2 + 2 + 1 = 5 cells, so
    // the cursor is in column 6 + 5 on the 'a' that up turns into 'b'. In the second, up acts on
    // "e" with its mark as one character: the pair is not in the set, so the set's first character
    // 'a' replaces both.
    const struct {
        const char* what;
        std::string value;
        std::vector<int32_t> keys;
        std::string line;
        int cursor;
        std::string saved;
    } cases[] = {
        {"Rights over CJK, then Up", zhong + wen + " ab", {right, right, right, up},
         "  New:" + zhong + wen + " bb" + std::string(7, ' '), 6 + 5, zhong + wen + " bb"},
        {"Rights over combining marks, then Up", "e" + acute + "te" + acute + "!", {right, right, up},
         "  New:e" + acute + "ta!" + std::string(10, ' '), 6 + 2, "e" + acute + "ta!"},
        {"a mark with no character before it, over a blank in a cell of its own", acute + "ab", {right},
         "  New: " + acute + "ab" + std::string(11, ' '), 6 + 1, acute + "ab"},
        {"a wide character with one cell left in the field", longValue, {}, nineteen + " ", 0, longValue},
        {"Right onto it: the window moves on by its two cells", longValue, times(19, right),
         nineteen.substr(1) + zhong, 18, longValue},
        {"Right past it", longValue, times(20, right), nineteen.substr(2) + zhong + "x", 19, longValue},
    };
    // The system's name takes any character; a station text only what its air carries.
    const int systemName = 313;
    // A table of its own with this single item, so two rights from the root lead to its value
    // view.
    const treeItemDef nameTable[] = {
        {-1, 500, 0, 0, "ITEMS", "Test Items", 0, nullptr},
        {500, systemName, 1, 0, "SYSTEM NAME", "System Name", 0, nullptr},
        endRow,
    };
    form.showCellsAs(cellCoding::utf8Cells);
    ASSERT_EQ(start(nameTable), 0);
    form.keys({right, right});
    ASSERT_TRUE(form.inValueView());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // As in the test above, the value is set afresh and the requests are cleared, because each
        // case saves into the same item.
        cfg.getItem(systemName)->fromString(c.value.c_str());
        link->requests.clear();
        form.key(selectKey);
        ASSERT_EQ(form.mode(), editorMode::editing);
        form.keys(c.keys);
        EXPECT_EQ(form.line(3), c.line);
        EXPECT_EQ(form.cursorColumn(), c.cursor);
        form.keys({selectKey, selectKey});
        ASSERT_EQ(link->requests.size(), 1u);
        EXPECT_EQ(link->requests[0].value, c.saved);
    }
}

// An emptied text is sent as two blanks (the system name's case, with a real master, is
// in treeEditCommit); an item that names its characters takes no text of blanks only.
TEST_F(treeEditorTest, anEmptiedStringOfAnItemThatNamesItsCharactersIsRefused) {
    toEdit(fileRow);
    // The name "update.tgz" has ten characters. The two deletes beyond that find the text empty
    // and leave it so.
    for (int i = 0; i < 12; ++i) form.key(deleteKey);
    EXPECT_EQ(form.line(3), "  New:              ");
    form.keys({selectKey, selectKey});
    // The refusal comes before anything is sent: the master sees no request, the pop-up states
    // what the item takes, cut at the 20 columns, and the item keeps its old name.
    EXPECT_TRUE(link->requests.empty());
    EXPECT_EQ(form.line(0), "!!!! Not Stored !!!!");
    EXPECT_EQ(form.line(1), "The item takes:     ");
    EXPECT_EQ(form.line(2), "1 to 60 characters o");
    EXPECT_EQ(itemText(2), "update.tgz");
}

// A text without a set of its own holds every character of one line: the typed ones the
// menu can show are stored as typed, beyond the set the keys step through, and stay when
// the cursor passes them. A typed key the item cannot hold, or the menu cannot show, is
// refused on the title line until the next key, the field unchanged.
TEST_F(treeEditorTest, typedKeysAreStoredAsTypedOrRefusedInSight) {
    toEdit(sloganRow);
    const std::string typed = "A\"B#C,D\\E";
    form.typed(typed);
    EXPECT_EQ(form.line(3), "  New:" + typed + "     ");
    // The nine typed characters leave the cursor at 9. Six lefts take it to the '#' at 3, and two
    // rights to the ',' at 5.
    form.keys({left, left, left, left, left, left, right, right});
    EXPECT_EQ(form.line(3), "  New:" + typed + "     ") << "the cursor passed '\\', ',' and '#'";
    // The first byte of a two-byte character by itself, a delete and a tab. None can be drawn as a
    // sign, so the title line names them by their hex value, where a printable key is shown in
    // quotes.
    for (const int32_t byte : {0xC3, 0x7F, 0x09}) {
        char sign[32];
        std::snprintf(sign, sizeof sign, "0x%02X not taken      ", byte);
        form.key(byte);
        EXPECT_EQ(form.line(1), sign);
        EXPECT_EQ(form.line(3), "  New:" + typed + "     ");
    }
    form.key(right);
    EXPECT_EQ(form.line(1), "** Station Slogan **") << "the next key puts the title back";
    form.keys({selectKey, selectKey});
    ASSERT_EQ(link->requests.size(), 1u);
    EXPECT_EQ(link->requests[0].value, typed);
    EXPECT_EQ(form.changedItemAt(0), 141);
}

TEST_F(treeEditorTest, aKeyTheItemCannotHoldIsRefusedInSight) {
    // One key that the item in this row cannot hold: '#' is outside the file name's characters,
    // 'x' is no digit of an address and '-' none of a port number.
    struct refusedKey {
        int row;
        char key;
        const char* field;  // the entry line, unchanged
    };
    const refusedKey cases[] = {
        {fileRow, '#', "  New:update.tgz    "},
        {ipRow, 'x', " New:010.010.010.100"},
        {portRow, '-', "  New:9000          "},
    };
    ASSERT_EQ(start(testTable), 0);
    for (const refusedKey& c : cases) {
        SCOPED_TRACE(std::string(1, c.key));
        // Escape goes from the last case's value view up to the main menu, where Test Items is
        // still selected, and right enters it again.
        form.keys({escape, right});
        // The list has ten rows and stops at its top, so nine ups reach row 0 from wherever the
        // selection was left. Only then do the downs count from a known place.
        for (int i = 0; i < sloganRow; ++i) form.key(up);
        for (int i = 0; i < c.row; ++i) form.key(down);
        form.keys({right, selectKey});
        ASSERT_EQ(form.mode(), editorMode::editing);
        form.key(c.key);
        EXPECT_EQ(form.line(1), std::string("'") + c.key + "' not taken       ");
        EXPECT_EQ(form.line(3), c.field);
        // The first escape ends in the confirmation and the second cancels there, so nothing is
        // sent for any of the cases.
        form.keys({escape, escape});
        ASSERT_EQ(form.mode(), editorMode::navigation);
    }
    EXPECT_TRUE(link->requests.empty());
}

// The date and time set the system clock and send nothing; a date that is none, or a clock
// that date did not set, is not stored: the pop-up says why.
TEST_F(treeEditorTest, dateAndTimeSetTheSystemClockAndSendNothing) {
    fakeClock clock;
    recordingMachine machine;
    struct dateCase {
        const char* typed;
        int dateStatus;
        std::vector<std::string> popup;  // none when stored
    };
    // The second case has month 13 and day 45 and is turned down before any command. The third is
    // a good date whose command ends with status 1, so only the text of the pop-up tells the two
    // failures apart.
    const dateCase cases[] = {
        {"20240815123456", 0, {}},
        {"20241345000000", 0, {"!!!! Not Stored !!!!", "The item takes:     ", "a real date and time"}},
        {"20240816123456", 1, {"!!!! Not Stored !!!!", "The clock was not   ", "set: date ended     "}},
    };
    toValueView(dateRow);
    for (const dateCase& c : cases) {
        SCOPED_TRACE(c.typed);
        machine.setExitStatus("date", c.dateStatus);
        form.key(selectKey);
        ASSERT_EQ(form.mode(), editorMode::editing);
        EXPECT_EQ(form.control().entrySize(), 18);
        form.typed(c.typed);
        form.keys({selectKey, selectKey});
        EXPECT_EQ(form.mode(), editorMode::navigation);
        if (c.popup.empty()) {
            EXPECT_FALSE(form.popupPending());
            continue;
        }
        EXPECT_EQ(std::vector<std::string>(form.screen.begin(), form.screen.begin() + 3), c.popup);
        // The pop-up must be answered before the next case, or it would take the select that is
        // meant to begin the next edit.
        form.key(selectKey);
        EXPECT_FALSE(form.popupPending());
    }
    // The command takes month, day, hour, minute, year and then the seconds after a dot: 2024 08
    // 15 12 34 56 becomes 081512342024.56. The failed third case is in the list as well, because
    // its command did run.
    EXPECT_EQ(machine.commandLines(), (std::vector<std::string>{"date 081512342024.56", "date 081612342024.56"}))
        << "the invalid date runs nothing";
    EXPECT_TRUE(link->requests.empty());
}

// A save the master does not answer for is awaited on the editor's polls, no key taken
// meanwhile; after the link's response wait the pop-up says it was sent but not confirmed
// (the master may yet take it), the item shows the value it had, and it follows the item
// once the master's late record comes.
TEST_F(treeEditorTest, aSaveTheMasterDoesNotAnswerIsSentButNotConfirmed) {
    fakeClock clock;
    // From here the link records requests and answers none of them.
    link->answerFor(nullptr);
    toEdit(portRow);
    form.typed("9100");
    form.keys({selectKey, selectKey});
    ASSERT_EQ(link->requests.size(), 1u) << "the change went out";
    // Only one request for the item, against two in the spin test, where the second followed the
    // master's first answer.
    EXPECT_EQ(link->idRequests, std::vector<std::string>{"7"});
    const screenLines saving{"ITEMS             FM", "* Dest Port Number *", "Saving...           ",
                             "  New:9100          "};
    EXPECT_EQ(form.screen, saving);
    EXPECT_FALSE(form.cursorVisible());
    form.keys({escape, down, selectKey});
    // The time stands 2.9 s after the save here and 3.1 s after the next step, so the link's wait
    // has to end between the two. It is the poll that notices this; moving the clock alone changes
    // nothing on the screen.
    clock.advanceUs(2900000);
    form.poll();
    EXPECT_EQ(form.screen, saving) << "keys are not taken while the answer is awaited";
    EXPECT_EQ(form.mode(), editorMode::editing);
    clock.advanceUs(200000);
    form.poll();
    EXPECT_EQ(form.screen, (screenLines{"!!! Not Confirmed !!", "Sent; the exporter's", "configuration has   ",
                                        "not answered yet.   "}));
    // Select only closes the pop-up. The edit has ended with it, and the value view shows 9000,
    // which the item never lost; so no changed item is reported either.
    form.key(selectKey);
    EXPECT_EQ(form.screen, (screenLines{"ITEMS             FM", "^.Dest Port Number..", "        9000        ",
                                        "v ('SELECT' to edit)"}));
    EXPECT_EQ(form.changedItemCount(), 0);
    // The link answers again, and servicing the configuration brings the 9100 into the item. The
    // poll then redraws the open value view without a key.
    link->answerFor(&cfg);
    cfg.serviceCfg(0, 0.0f);
    form.poll();
    EXPECT_EQ(form.line(2), "        9100        ") << "the master's late record";
}

TEST_F(treeEditorTest, theAccessLevelItemShowsAndHidesMenusAtOnce) {
    ASSERT_EQ(start(testTable), 0);
    EXPECT_EQ(form.accessLevel(), 1) << "the item's value, not the level given";
    // Test Items, Screens and Access Level. Factory Menu asks for level 3 in its table row and is
    // hidden at level 1.
    EXPECT_EQ(form.rootNode()->visibleCount(), 3);
    // Two downs at the root select Access Level, right opens its value, select begins the edit,
    // and two more downs go from the choice for 1 to the one for 3.
    form.keys({down, down, right, selectKey, down, down});
    EXPECT_EQ(form.line(2), ">>Factory 1 <<<     ");
    EXPECT_EQ(form.line(3), "  Factory 2         ");
    form.keys({selectKey, selectKey});
    EXPECT_EQ(form.accessLevel(), 3);
    EXPECT_EQ(form.rootNode()->visibleCount(), 4);
    // The menu tree has already changed under the open value view, so the list shown by left has
    // the new row, and one down reaches it.
    form.key(left);
    form.key(down);
    EXPECT_EQ(form.line(3), "->Factory Menu      ");
}

TEST_F(treeEditorTest, screensStepBetweenSiblingsAndActionsGoToTheForm) {
    ASSERT_EQ(start(testTable), 0);
    form.keys({down, right});
    form.key(down);
    form.key(right);
    // LCD Contrast has the same kind, 3, as the level screens beside it, but it is an action: its
    // id is handed to the form and the editor stays in the list. Taking the action clears it, so a
    // second take gives 0.
    EXPECT_EQ(form.takeSpecialAction(), 322);
    EXPECT_EQ(form.takeSpecialAction(), 0);
    EXPECT_EQ(form.currentNode()->id(), 501) << "an action does not enter";
    form.keys({up, right});
    EXPECT_EQ(form.mode(), editorMode::statusScreen);
    EXPECT_EQ(form.collectCfgChanges(), 0) << "drawn at once, so nothing is dirty";
    // On a status screen down and up change to the neighbouring screen. A text screen uses the
    // same keys to scroll, so the step to the version text below is left again with escape.
    form.key(down);
    EXPECT_EQ(form.currentNode()->id(), 331) << "the action between is skipped";
    form.key(down);
    EXPECT_EQ(form.currentNode()->id(), 336) << "the text screen is a screen too";
    EXPECT_EQ(form.mode(), editorMode::textScreen);
    form.keys({escape, up, up, up, right});
    EXPECT_EQ(form.currentNode()->id(), 330) << "no screen before the first";
    form.key(selectKey);
    EXPECT_EQ(form.currentNode()->id(), 501) << "any other key goes to the parent";
    EXPECT_EQ(form.mode(), editorMode::navigation);
}

TEST_F(treeEditorTest, textScreensScrollByALine) {
    // Five lines on three body lines leave two steps of scrolling. The third down changes nothing,
    // since the last line is already at the bottom, and the third up stops at the first line in
    // the same way.
    form.text = "first line\nsecond line\nthird line\nfourth line\nfifth line";
    ASSERT_EQ(start(testTable), 0);
    form.keys({down, right, down, down, down, right});
    ASSERT_EQ(form.mode(), editorMode::textScreen);
    EXPECT_EQ(form.screen, (screenLines{"VERSION           FM", "first line          ", "second line         ",
                                        "third line          "}));
    form.keys({down, down, down});
    EXPECT_EQ(form.screen, (screenLines{"VERSION           FM", "third line          ", "fourth line         ",
                                        "fifth line          "}));
    form.keys({up, up, up});
    EXPECT_EQ(form.line(1), "first line          ");
    form.key(escape);
    EXPECT_EQ(form.currentNode()->id(), 501) << "escape goes to the parent";
}

TEST_F(treeEditorTest, aPopupTakesEveryKeyUntilAnswered) {
    ASSERT_EQ(start(testTable), 0);
    std::vector<int> answers;
    // The handler gets the answer once the pop-up is closed: 0 for cancel. While it waits, a
    // second pop-up is dropped and not queued, so "OTHER" never shows.
    form.beginConfirmation("POWER DOWN", "Power down now?\nEnter = yes", [&](int a) { answers.push_back(a); });
    form.showPopup("OTHER", "ignored");
    form.writeDisplay();
    EXPECT_EQ(form.screen, (screenLines{"!!!!!POWER DOWN!!!!!", "Power down now?     ", "Enter = yes         ",
                                        "                    "}));
    // None of these keys answers the pop-up, and none reaches the menu under it, so the form is
    // still at the root afterwards.
    form.keys({down, right, escape, left});
    EXPECT_EQ(form.currentNode(), form.rootNode());
    EXPECT_TRUE(answers.empty());
    form.key(cancelPressed);
    EXPECT_EQ(answers, std::vector<int>{0});
    EXPECT_EQ(form.line(0), "MAIN MENU    KQVR-FM") << "the answered pop-up leaves the screen";
    // A plain pop-up has no handler. The answers must still be the single 0, which shows that the
    // handler of the confirmation before it is not called again.
    form.showPopup("NOTE", "plain");
    form.key(selectKey);
    EXPECT_EQ(answers, std::vector<int>{0});
}

TEST_F(treeEditorTest, anEditComesBackFromUnderAPopup) {
    toEdit(gainRow);
    // The pop-up comes while the confirmation for the new value 1 is open, the state in which a
    // stray select would save.
    form.keys({up, selectKey});
    const screenLines editing = form.screen;
    form.showPopup("NOTE", "covers the edit");
    form.writeDisplay();
    EXPECT_EQ(form.line(0), "!!!!!!!!NOTE!!!!!!!!");
    // This select goes to the pop-up alone. The confirmation below neither saves nor cancels, and
    // right can still go back to the edit with its 1.
    form.key(selectKey);
    EXPECT_EQ(form.screen, editing) << "the confirmation is back as it was";
    form.key(right);
    EXPECT_EQ(form.screen, (screenLines{"ITEMS             FM", "*** Digital Gain ***", " Prev:0dB           ",
                                        "  New:1             "}));
}

TEST_F(treeEditorTest, changesOfTheConfigurationAreCollected) {
    ASSERT_EQ(start(testTable), 0);
    // Forgets the changes that setting up the configuration has left, so the counts below come
    // from this test's two items only.
    cfg.changedItems().clear();
    EXPECT_EQ(form.pollEditor(), 0);
    cfg.getItem(13)->fromString("3");
    // Item 4 is in no row of the test menu. It counts all the same, because changes are collected
    // from the configuration and not from what the menu shows.
    cfg.getItem(4)->fromString("1");
    EXPECT_EQ(form.collectCfgChanges(), 2);
    EXPECT_EQ(form.changedItemCount(), 2);
    EXPECT_EQ(form.collectCfgChanges(), 2) << "the list stays until cleared";
    form.clearChangedItems();
    EXPECT_EQ(form.collectCfgChanges(), 0);
    form.somethingChanged(99, 0);
    EXPECT_EQ(reports().back(), "Err #21005 in treeEdit::somethingChanged(): Invalid lineNum for "
                                "'somethingChanged'.  value=99");
}

TEST_F(treeEditorTest, theDefaultGlyphs) {
    const editorGlyphs defaults;
    // The cast is needed where char is signed: there 222 would read as -34 and the comparison
    // would fail.
    EXPECT_EQ(static_cast<unsigned char>(defaults.up), 222);
    EXPECT_EQ(static_cast<unsigned char>(defaults.down), 224);
    EXPECT_EQ(static_cast<unsigned char>(defaults.left), 225);
    EXPECT_EQ(static_cast<unsigned char>(defaults.right), 223);
    EXPECT_EQ(static_cast<unsigned char>(defaults.moreAbove), 222);
    EXPECT_EQ(static_cast<unsigned char>(defaults.moreBelow), 224);
}

// One header and one body line: every mode draws only the line there is.
TEST_F(treeEditorTest, aTwoRowDisplayDrivesEveryMode) {
    form.text = "a text that is longer than one line of twenty";
    // One body line under the header. The value view has to give up its value here and shows only
    // the edit hint.
    ASSERT_EQ(start(testTable, nullptr, 1, 1), 0);
    EXPECT_EQ(form.screen, (screenLines{"MAIN MENU    KQVR-FM", "->Test Items        "}));
    form.keys({right, right});
    EXPECT_EQ(form.line(1), ". ('SELECT' to edit)") << "the hint on the one body line";
    // Edits blind: select begins, up makes the gain 1, and two selects confirm and save. There is
    // no line to show the entry, but the item's value proves that the keys still work.
    form.keys({selectKey, up, selectKey, selectKey});
    EXPECT_EQ(itemText(3), "1");
    for (const int row : {sourceRow, ipRow, macRow, fileRow, dateRow}) {
        form.keys({escape, right});
        for (int i = 0; i < row; ++i) form.key(down);
        form.keys({right, selectKey});
        ASSERT_EQ(form.mode(), editorMode::editing);
        EXPECT_FALSE(form.cursorVisible()) << "no entry line to show a cursor on";
        // Sends every kind of key to every kind of edit control, including the help and its
        // restore, whose second line does not exist here. The two escapes at the end cancel the
        // edit.
        form.keys({down, up, right, left, 'a', cancelPressed, restoreLines, deleteKey, insertKey, backspace,
                   escape, escape});
        EXPECT_EQ(form.mode(), editorMode::navigation);
    }
    // Escape returns to the main menu, from where Screens and its fourth row, the version text,
    // are opened. The last two downs scroll the text on its single line.
    form.keys({escape, down, right, down, down, down, right, down, down});
    EXPECT_EQ(form.mode(), editorMode::textScreen);
    form.showPopup("TITLE", "one\ntwo\nthree");
    form.writeDisplay();
    EXPECT_EQ(form.line(1), "one                 ");
    form.key(selectKey);
    // Whatever was drawn or covered on the way, each line must still be exactly as wide as the
    // display.
    for (const std::string& line : form.screen) EXPECT_EQ(line.size(), 20u);
}

}  // namespace
