// The terminal form in a real terminal: the menu program of the tests runs in a tmux pane
// with the real menu table, a configuration master forked here and the shared status
// memory written here; keys go in with send-keys and the screen comes back by
// capture-pane. Every wait polls the screen against a deadline.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cfgMasterProcess.h"
#include "exporterRig.h"
#include "forkedPeer.h"
#include "recorders.h"
#include "sandbox.h"
#include "services/qmSharedMem.h"
#include "statusRecordBytes.h"
#include "textPatterns.h"
#include "simFlashCard.h"
#include "terminalMenuFixture.h"
#include "tftpServer.h"
#include "tmuxPane.h"
#include "updateOnTheUnit.h"
#include "updatePackages.h"
#include "workingDir.h"

namespace {

class terminalMenu : public terminalMenuFixture {
protected:
    void SetUp() override {
        terminalMenuFixture::SetUp();
        if (HasFatalFailure()) return;
        writeGps(recordBytes::gps(0x0F, 0x1AD27480, -1234567890, 7, 1, 5));
    }
    void start(const std::string& term, int rows, int columns, const std::string& options = "",
               int paneColumns = 80, int paneRows = 24) {
        const std::string command = term + " " + QM_TEST_BIN_DIR + "/ui_terminalMenu_helper " + dir + " " +
                                    std::to_string(rows) + " " + std::to_string(columns) + " " + options;
        pane = std::make_unique<tmuxPane>(command, paneColumns, paneRows);
        ASSERT_TRUE(pane->started());
    }
    void writeGps(const recordBytes::bytes& record) { write(2, record); }
    void write(int channel, const recordBytes::bytes& record) {
        uint8_t* slot = nullptr;
        ASSERT_EQ(shm.shmNextWriteSlot(channel, &slot), 0);
        std::memcpy(slot, record.data(), record.size());
        ASSERT_EQ(shm.shmCommitWrite(channel), 0);
    }
    std::string row(int index) const {
        const screenRows rows = pane->screen();
        return index < static_cast<int>(rows.size()) ? rows[static_cast<size_t>(index)] : "";
    }
    // Polls until the rows from the first on hold the texts from the column on (by default
    // the frame's, right of the status column), each whole. A refresh reaches tmux as the
    // pty hands its bytes on, top row first: a row below the one a wait has seen, or the
    // rest of that row, may not be drawn yet.
    bool rowsShow(int first, const std::vector<std::string>& texts, size_t column = 6) const {
        return pane->waitFor([&](const screenRows& rows) {
            for (size_t k = 0; k < texts.size(); ++k) {
                const size_t index = static_cast<size_t>(first) + k;
                if (index >= rows.size() || rows[index].size() < column || rows[index].substr(column) != texts[k])
                    return false;
            }
            return true;
        });
    }
    // Edit Settings > the menu (its title on the header) > the entry, selected.
    void selectInSettings(const std::string& menu, const std::string& title, const std::string& entry) {
        ASSERT_TRUE(pane->selectInSettings(menu, title, entry)) << testing::PrintToString(pane->screen());
    }
    // Edit Settings > the menu > the entry, open for editing.
    void editEntry(const std::string& menu, const std::string& title, const std::string& entry) {
        ASSERT_NO_FATAL_FAILURE(selectInSettings(menu, title, entry));
        pane->sendKeys({"Right", "Enter"});
        ASSERT_TRUE(pane->waitForText(3, 6, "  New:")) << testing::PrintToString(pane->screen());
    }
    void editStationSlogan() { editEntry("Station Info", "STATION INFO", "Station Slogan"); }
};

TEST_F(terminalMenu, aTerminalTypeTheMenuCannotDrawOnIsRefused) {
    for (const std::string term : {"env TERM=dumb", "env -u TERM"}) {
        SCOPED_TRACE(term);
        start(term, 4, 20);
        int status = -1;
        ASSERT_TRUE(pane->waitForEnd(&status)) << testing::PrintToString(pane->screen());
        EXPECT_EQ(status, 1);
        const screenRows refusal{"Terminal emulator", (term == "env -u TERM" ? "" : "dumb") +
                                                          std::string(" not supported"),
                                 "use 'vt100' or 'xterm'"};
        const screenRows rows = pane->screen();
        EXPECT_NE(std::search(rows.begin(), rows.end(), refusal.begin(), refusal.end()), rows.end())
            << testing::PrintToString(rows);
        pane.reset();
    }
}

TEST_F(terminalMenu, navigatesToTheGpsScreenAndBackFollowingItsRecord) {
    start("env TERM=xterm", 4, 20);
    ASSERT_TRUE(pane->waitForText(0, 6, "MAIN MENU    KQVR-FM")) << testing::PrintToString(pane->screen());
    EXPECT_TRUE(rowsShow(1, {"->Edit Settings", "  View Status"})) << testing::PrintToString(pane->screen());

    pane->sendKeys({"Down", "Right", "Down", "Down", "Down", "Down", "Down", "Right"});
    ASSERT_TRUE(pane->waitForText(1, 6, "Status   TIME SYNCED")) << testing::PrintToString(pane->screen());
    EXPECT_EQ(row(0).substr(6), "GPS STATUS        FM");
    EXPECT_TRUE(rowsShow(2, {"Sats  4    HDOP  1.4", "N45.00000 W123.45679"}))
        << testing::PrintToString(pane->screen());

    writeGps(recordBytes::gps(0x3F, -335000000, 1515000000, 10, 0, 6));
    EXPECT_TRUE(pane->waitForText(1, 6, "Status      HOLDOVER")) << "a new record is drawn without a key";
    EXPECT_TRUE(rowsShow(2, {"Sats  6    HDOP  2.0", "S33.50000 E151.50000"}))
        << testing::PrintToString(pane->screen());

    pane->sendKeys({"BSpace"});
    EXPECT_TRUE(pane->waitForText(0, 6, "STATUS            FM")) << "Backspace acts as escape";
    pane->sendKeys({"Escape"});
    EXPECT_TRUE(pane->waitForText(0, 6, "MAIN MENU    KQVR-FM"));
}

TEST_F(terminalMenu, aPopupClosesOnlyWithEnter) {
    start("env TERM=xterm", 4, 20, "-popup");
    ASSERT_TRUE(pane->waitForText(0, 6, "!!!!!!!NOTICE!!!!!!!")) << testing::PrintToString(pane->screen());
    EXPECT_TRUE(rowsShow(1, {"Press Enter"})) << testing::PrintToString(pane->screen());
    pane->sendKeys({"Escape", "BSpace", "DC", "Down", "Right"});
    pane->sendKeys({"Enter"});
    ASSERT_TRUE(pane->waitForText(0, 6, "MAIN MENU    KQVR-FM")) << testing::PrintToString(pane->screen());
    EXPECT_TRUE(rowsShow(1, {"->Edit Settings"}))
        << "the keys before Enter went nowhere: " << testing::PrintToString(pane->screen());
}

// tmux gives colours as SGR parameters: foreground 30 black or 33 yellow, background 41
// red, 42 green or 43 yellow, in one sequence or two.
bool coloured(const std::string& row, int foreground, int background, const std::string& word) {
    const std::string f = std::to_string(foreground), b = std::to_string(background);
    return searchPattern(row, "\x1b\\[(" + f + ";" + b + "|" + b + ";" + f + ")m" + word + "|\x1b\\[" + f +
                                  "m\x1b\\[" + b + "m" + word);
}

TEST_F(terminalMenu, levelWordsInTheirColours) {
    start("env TERM=xterm", 4, 20);
    ASSERT_TRUE(pane->waitForText(0, 6, "MAIN MENU"));
    master->set(57, 1);
    master->set(61, 0);
    // Rows: system error (its default), audio warning, GPS warning (its default), importer OK.
    const struct {
        int row, foreground, background;
        const char* word;
    } rows[] = {{0, 33, 41, "Err!"}, {1, 30, 43, "Warn"}, {2, 30, 43, "Warn"}, {3, 30, 42, " ok"}};  // capture-pane drops trailing blanks
    for (const auto& r : rows)
        EXPECT_TRUE(pane->waitFor(
            [&](const screenRows& shown) {
                return static_cast<int>(shown.size()) > r.row &&
                       coloured(shown[static_cast<size_t>(r.row)], r.foreground, r.background, r.word);
            },
            true))
            << r.row << " " << testing::PrintToString(pane->screen(true));
    // It flashes for its first 10 s: the word and four blanks take turns every 0.5 s.
    const auto word = [&](const std::string& text) {
        return pane->waitFor([&](const screenRows& rows) { return rows.size() > 1 && rows[1].substr(1, 4) == text; });
    };
    EXPECT_TRUE(word("    "));
    EXPECT_TRUE(word("Warn"));
}

TEST_F(terminalMenu, aTextScreenFollowsItsRecordWithoutAKey) {
    start("env TERM=xterm", 4, 20);
    ASSERT_TRUE(pane->waitForText(0, 6, "MAIN MENU"));
    pane->sendKeys({"Down", "Right", "Right"});
    ASSERT_TRUE(pane->waitForText(0, 6, "SYSTEM STATUS     FM")) << testing::PrintToString(pane->screen());
    write(7, recordBytes::faultText("GPS: WARNING\nImporter: WARNING"));
    EXPECT_TRUE(pane->waitForText(1, 6, "GPS: WARNING")) << testing::PrintToString(pane->screen());
    EXPECT_TRUE(rowsShow(2, {"Importer: WARNING"})) << testing::PrintToString(pane->screen());
}

TEST_F(terminalMenu, theStopActionEndsThePollAndRestoresTheTerminal) {
    start("env TERM=xterm", 4, 20, "-stop");
    ASSERT_TRUE(pane->waitForText(0, 6, "MAIN MENU"));
    pane->sendKeys({"Down", "Down"});
    ASSERT_TRUE(pane->waitForText(3, 6, "->Exit")) << testing::PrintToString(pane->screen());
    pane->sendKeys({"Right"});
    ASSERT_TRUE(pane->waitForEnd());
    const screenRows rows = pane->screen();
    EXPECT_TRUE(std::none_of(rows.begin(), rows.end(),
                             [](const std::string& r) { return r.find("MAIN MENU") != std::string::npos; }))
        << "the menu's screen is gone with the terminal restored";
}

TEST_F(terminalMenu, characterSetPrint) {
    start("env TERM=xterm", 4, 20, "-charset");
    ASSERT_TRUE(pane->waitForText(0, 0, "  1  2  3")) << testing::PrintToString(pane->screen());
    EXPECT_TRUE(pane->waitForText(1, 0, " ^A"))
        << "control codes by their names: " << testing::PrintToString(pane->screen());
    EXPECT_TRUE(pane->waitForText(2, 0, " 26 27 28")) << testing::PrintToString(pane->screen());
    EXPECT_TRUE(pane->waitForText(4, 42, " 65 66")) << testing::PrintToString(pane->screen());
    EXPECT_TRUE(pane->waitForText(5, 42, " A  B "))
        << "each character below its number: " << testing::PrintToString(pane->screen());
}

TEST_F(terminalMenu, labelledStatusColumnMovesTheText) {
    start("env TERM=xterm", 4, 20, "-sl");
    ASSERT_TRUE(pane->waitForText(0, 20, "MAIN MENU    KQVR-FM")) << testing::PrintToString(pane->screen());
    // The items' defaults: system error, audio OK, GPS and importer warnings.
    EXPECT_TRUE(rowsShow(0,
                         {"    System: ERR     MAIN MENU    KQVR-FM", "     Audio: OK      ->Edit Settings",
                          "       GPS: WARN      View Status", "  Importer: WARN"},
                         0))
        << testing::PrintToString(pane->screen());
}

TEST_F(terminalMenu, aTwoRowTerminal) {
    start("env TERM=xterm", 2, 20, "", 26, 2);
    ASSERT_TRUE(pane->waitForText(0, 6, "MAIN MENU    KQVR-FM")) << testing::PrintToString(pane->screen());
    EXPECT_TRUE(pane->waitForText(1, 6, "->Edit Settings"));
    pane->sendKeys({"Down"});
    EXPECT_TRUE(pane->waitForText(1, 6, "->View Status"));
}

// A station text holds every character of one line, as "-s" and the line console store
// it: the menu stores the characters typed, beyond those its keys step through, and
// refuses where the operator looks a byte it could not show as typed (one of the two of a
// UTF-8 'é').
TEST_F(terminalMenu, aStationTextStoresWhatWasTypedOrRefusesTheKeyInSight) {
    start("env TERM=xterm", 4, 20);
    ASSERT_TRUE(pane->waitForText(0, 6, "MAIN MENU"));
    ASSERT_NO_FATAL_FAILURE(editStationSlogan());
    const std::string typed = "A\"B#C,D\\E";
    pane->sendKeys({"-l", typed});
    ASSERT_TRUE(pane->waitForText(3, 6, "  New:" + typed)) << testing::PrintToString(pane->screen());
    pane->sendKeys({"-H", "c3", "a9"});
    EXPECT_TRUE(pane->waitForText(1, 6, "0xA9 not taken")) << testing::PrintToString(pane->screen());
    EXPECT_TRUE(rowsShow(3, {"  New:" + typed})) << "the field as it was: " << testing::PrintToString(pane->screen());
    pane->sendKeys({"Left"});
    EXPECT_TRUE(pane->waitForText(1, 6, "** Station Slogan **")) << "the next key puts the title back";
    pane->sendKeys({"Enter", "Enter"});
    EXPECT_TRUE(waitFor([&] { return master->get(141) == typed; }, tmuxPane::deadlineMs)) << master->get(141);
}

// The cursor is the terminal's only mark of where the next key acts: the status column's
// redraws (once a second, at each turn of a flashing row, and for a row's new level) leave
// it on the character the key left it at.
TEST_F(terminalMenu, theCursorStaysOnTheEditedCharacterWhileTheStatusColumnIsRedrawn) {
    start("env TERM=xterm", 4, 20, "-flash");
    ASSERT_TRUE(pane->waitForText(0, 6, "MAIN MENU"));
    ASSERT_NO_FATAL_FAILURE(editStationSlogan());
    pane->sendKeys({"-l", "ab"});
    ASSERT_TRUE(pane->waitForText(3, 6, "  New:ab")) << testing::PrintToString(pane->screen());
    // The text starts one blank after column 5 and the entry after "  New:": the third
    // character of the entry, on the last row.
    const std::pair<int, int> onTheEditedCharacter{6 + 6 + 2, 3};
    for (const std::string word : {"    ", "Warn", "    "}) {
        ASSERT_TRUE(pane->waitFor([&](const screenRows& rows) { return rows.size() > 1 && rows[1].substr(1, 4) == word; }))
            << testing::PrintToString(pane->screen());
        EXPECT_TRUE(waitFor([&] { return pane->cursor() == onTheEditedCharacter; }, tmuxPane::deadlineMs))
            << "after \"" << word << "\" the cursor is at " << pane->cursor().first << " " << pane->cursor().second;
    }
    master->set(60, 0);  // a row's new level is drawn at once
    ASSERT_TRUE(pane->waitFor([](const screenRows& rows) { return rows.size() > 2 && rows[2].substr(1, 3) == " ok"; }))
        << testing::PrintToString(pane->screen());
    EXPECT_TRUE(waitFor([&] { return pane->cursor() == onTheEditedCharacter; }, tmuxPane::deadlineMs))
        << "after a new level the cursor is at " << pane->cursor().first << " " << pane->cursor().second;
}

// A character beyond ASCII (an "é", as "-s" stores it) takes one cell on the terminal, and
// the keys act on it whole: insert moves it on, Up replaces it with the set's first
// character, and the cursor stands on the character each key left it at.
TEST_F(terminalMenu, aCharacterBeyondAsciiTakesOneCellAndTheKeysActOnItWhole) {
    const std::string e = "\xC3\xA9";
    master->setText(141, "Caf" + e + "!");
    start("env TERM=xterm", 4, 20);
    ASSERT_TRUE(pane->waitForText(0, 6, "MAIN MENU"));
    ASSERT_NO_FATAL_FAILURE(editStationSlogan());
    ASSERT_TRUE(pane->waitForText(3, 6, "  New:Caf" + e + "!")) << testing::PrintToString(pane->screen());
    EXPECT_EQ(row(2).substr(6), " Prev:Caf" + e + "!");
    // The entry starts at column 12: one blank after column 5, then "  New:".
    const struct {
        std::vector<std::string> keys;
        std::string entry;
        int cursorColumn;
    } steps[] = {
        {{"Right", "Right", "Right", "IC"}, "Caf " + e + "!", 15},
        {{"Right"}, "Caf " + e + "!", 16},
        {{"Up"}, "Caf a!", 16},
        {{"Right"}, "Caf a!", 17},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.keys.front() + " to " + step.entry);
        pane->sendKeys(step.keys);
        EXPECT_TRUE(pane->waitForText(3, 6, "  New:" + step.entry)) << testing::PrintToString(pane->screen());
        EXPECT_TRUE(waitFor([&] { return pane->cursor() == std::make_pair(step.cursorColumn, 3); }, tmuxPane::deadlineMs))
            << pane->cursor().first;
    }
    pane->sendKeys({"Enter", "Enter"});
    EXPECT_TRUE(waitFor([&] { return master->get(141) == "Caf a!"; }, tmuxPane::deadlineMs)) << master->get(141);
}

// A character takes the cells its width gives on the terminal: two for a CJK one, none of
// its own for a combining mark, which goes with the character before it. Right steps a
// whole character, the cursor stands on the one the next key edits, and Up edits that one.
// The system's name takes any character; a station text takes only what its air carries.
TEST_F(terminalMenu, theCursorStandsOnTheCharacterTheKeysEditWhateverItsWidth) {
    const int systemName = 313;
    const std::string acute = "\xCC\x81";  // a combining acute accent, after the e it marks
    const struct {
        const char* what;
        std::string value;
        std::vector<std::string> keys;
        std::string edited;
        int cursorColumn;  // the entry starts at column 12
    } cases[] = {
        {"a CJK text", "\xE4\xB8\xAD\xE6\x96\x87 ab", {"Right", "Right", "Right", "Up"},
         "\xE4\xB8\xAD\xE6\x96\x87 bb", 17},
        {"a text with combining marks", "e" + acute + "te" + acute + "!", {"Right", "Right", "Up"},
         "e" + acute + "ta!", 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        master->setText(systemName, c.value);
        pane.reset();
        start("env TERM=xterm", 4, 20);
        ASSERT_TRUE(pane->waitForText(0, 6, "MAIN MENU"));
        ASSERT_NO_FATAL_FAILURE(editEntry("System Settings", "SYSTEM", "System Name"));
        ASSERT_TRUE(pane->waitForText(3, 6, "  New:" + c.value)) << testing::PrintToString(pane->screen());
        pane->sendKeys(c.keys);
        EXPECT_TRUE(pane->waitForText(3, 6, "  New:" + c.edited)) << testing::PrintToString(pane->screen());
        EXPECT_TRUE(waitFor([&] { return pane->cursor() == std::make_pair(c.cursorColumn, 3); }, tmuxPane::deadlineMs))
            << "the cursor is at " << pane->cursor().first;
        pane->sendKeys({"Enter", "Enter"});
        EXPECT_TRUE(waitFor([&] { return master->get(systemName) == c.edited; }, tmuxPane::deadlineMs))
            << master->get(systemName);
    }
}

// A terminal whose character type is not UTF-8 (the C locale's) gets a cell per byte: the
// bytes of an "é", which it cannot print, show as a '?' each, and the cursor counts them.
TEST_F(terminalMenu, aTerminalWithoutUtf8CountsACellPerByte) {
    master->setText(141, "Caf\xC3\xA9!");
    start("env TERM=xterm LC_ALL=C", 4, 20);
    ASSERT_TRUE(pane->waitForText(0, 6, "MAIN MENU"));
    ASSERT_NO_FATAL_FAILURE(editStationSlogan());
    ASSERT_TRUE(pane->waitForText(3, 6, "  New:Caf?" "?!")) << testing::PrintToString(pane->screen());
    pane->sendKeys({"Right", "Right", "Right", "Right"});
    EXPECT_TRUE(waitFor([&] { return pane->cursor() == std::make_pair(17, 3); }, tmuxPane::deadlineMs))
        << "the cursor is at " << pane->cursor().first;
}

// A line of wide characters is cut at the menu's 20 cells, as the frame beside the status
// column holds them: a wide character with one cell left leaves a blank, and nothing runs
// past the frame's last column, 25.
TEST_F(terminalMenu, aLineOfWideCharactersStaysWithinTheFrame) {
    const std::string twoCharacters = "\xE4\xB8\xAD\xE6\x96\x87";  // two cells each
    std::string wide;
    for (int k = 0; k < 5; ++k) wide += twoCharacters;
    const std::string nine = wide.substr(0, 27);
    master->setText(141, "a" + wide);
    start("env TERM=xterm", 4, 20);
    ASSERT_TRUE(pane->waitForText(0, 6, "MAIN MENU"));
    ASSERT_NO_FATAL_FAILURE(selectInSettings("Station Info", "STATION INFO", "Station Slogan"));
    // A row's cells on the screen, for the characters of these rows: a cell for an ASCII
    // one, two for a CJK one.
    const auto cellsOf = [](const std::string& text) {
        int cells = 0;
        for (const char byte : text) {
            const auto b = static_cast<unsigned char>(byte);
            if (b < 0x80) cells += 1;
            else if (b >= 0xE0) cells += 2;
        }
        return cells;
    };
    pane->sendKeys({"Right"});
    // Centred from column 1, the value fills the line: "a" and nine wide characters.
    ASSERT_TRUE(pane->waitForText(2, 6, " a")) << testing::PrintToString(pane->screen());
    EXPECT_TRUE(rowsShow(2, {" a" + nine})) << testing::PrintToString(pane->screen());
    pane->sendKeys({"Enter"});
    // Too long for the prefixes: the previous value and the entry fill the line, and the
    // tenth wide character, with one cell left, leaves a blank.
    ASSERT_TRUE(pane->waitForText(1, 6, "** Station Slogan **")) << testing::PrintToString(pane->screen());
    EXPECT_TRUE(rowsShow(2, {"a" + nine, "a" + nine})) << testing::PrintToString(pane->screen());
    for (const int shownRow : {1, 2, 3}) EXPECT_LE(cellsOf(row(shownRow)), 26) << testing::PrintToString(pane->screen());
}

// A value is shown as stored only once the exporter's configuration has answered for it.
// With the master stopped before Save the menu shows "Saving..." and goes on drawing (the
// status column's flashing warning keeps turning) while it waits; after the wait it says
// the change was sent but not confirmed, not that it was not stored: the master takes it
// once it runs again, and the value screen then follows the item.
TEST_F(terminalMenu, aSaveTheConfigurationAnswersLateIsSentNotConfirmedAndFollowed) {
    start("env TERM=xterm", 4, 20);
    ASSERT_TRUE(pane->waitForText(0, 6, "MAIN MENU"));
    ASSERT_NO_FATAL_FAILURE(selectInSettings("Station Info", "STATION INFO", "FCC ID"));
    pane->sendKeys({"Right"});
    ASSERT_TRUE(pane->waitForText(2, 6, "         21")) << testing::PrintToString(pane->screen());
    pane->sendKeys({"Enter"});
    ASSERT_TRUE(pane->waitForText(3, 6, "  New:21")) << testing::PrintToString(pane->screen());
    pane->sendKeys({"-l", "777"});
    ASSERT_TRUE(pane->waitForText(3, 6, "  New:777")) << testing::PrintToString(pane->screen());
    master->set(57, 1);  // the audio row's warning flashes for its first 10 s
    ASSERT_TRUE(pane->waitFor([](const screenRows& rows) { return rows.size() > 1 && rows[1].substr(1, 4) == "Warn"; }));
    ASSERT_TRUE(master->paused(tmuxPane::deadlineMs));
    pane->sendKeys({"Enter", "Enter"});
    ASSERT_TRUE(pane->waitForText(2, 6, "Saving...")) << testing::PrintToString(pane->screen());
    for (const std::string word : {"    ", "Warn"})
        EXPECT_TRUE(pane->waitFor([&](const screenRows& rows) {
            return rows.size() > 2 && rows[1].substr(1, 4) == word && rows[2].substr(6) == "Saving...";
        })) << "drawn during the wait: \"" << word << "\" " << testing::PrintToString(pane->screen());
    ASSERT_TRUE(pane->waitForText(0, 6, "!!! Not Confirmed !!")) << testing::PrintToString(pane->screen());
    EXPECT_TRUE(rowsShow(1, {"Sent; the exporter's", "configuration has", "not answered yet."}))
        << testing::PrintToString(pane->screen());
    pane->sendKeys({"Enter"});
    ASSERT_TRUE(pane->waitForText(1, 6, "^......FCC ID.......")) << testing::PrintToString(pane->screen());
    EXPECT_TRUE(rowsShow(2, {"         21"}))
        << "the value it had, while the master stands still: " << testing::PrintToString(pane->screen());
    master->release();
    EXPECT_TRUE(pane->waitForText(2, 6, "         777")) << testing::PrintToString(pane->screen());
    EXPECT_EQ(master->get(134), "777");
}

// The software update end to end: the real upgrade tool in /mnt/run fetches from the tftp
// server on the loopback; the screen shows the transfer, then the package's script.
class softwareUpdateMenu : public terminalMenu {
protected:
    void SetUp() override {
        terminalMenu::SetUp();
        ASSERT_TRUE(server.running());
        std::filesystem::copy_file(QM_UPGRADE_PROGRAM, "/mnt/run/qmUpgrade.x",
                                   std::filesystem::copy_options::overwrite_existing);
        master->setText(1, "127.0.0.1");
        start("env TERM=xterm", 4, 20);
        ASSERT_TRUE(pane->waitForText(0, 6, "MAIN MENU"));
    }
    // A script that a failed case left running holds up no later case.
    void TearDown() override {
        pane.reset();
        killLeftoverScripts();
        EXPECT_TRUE(waitFor(updateLockFree, tmuxPane::deadlineMs)) << "the update's lock is still held";
        terminalMenu::TearDown();
    }
    // Edit Settings > Maintenance > Run SW Update, then the confirmation's Enter.
    void runUpdate() {
        ASSERT_NO_FATAL_FAILURE(selectInSettings("Maintenance", "MAINTENANCE", "Run SW Update"));
        pane->sendKeys({"Right"});
        ASSERT_TRUE(pane->waitForText(0, 6, "!! **Run Update?** !")) << testing::PrintToString(pane->screen());
        pane->sendKeys({"Enter"});
    }
    // A menu started afresh runs the update until its script waits, having said so.
    void runUpdateInANewMenu() {
        pane.reset();
        start("env TERM=xterm", 4, 20);
        ASSERT_TRUE(pane->waitForText(0, 6, "MAIN MENU"));
        runUpdate();
        ASSERT_TRUE(pane->waitFor([&](const screenRows& rows) { return contains(rows, "script waiting"); }))
            << testing::PrintToString(pane->screen());
    }
    // The tool as a shell on the unit starts it, for the other package.
    static std::pair<int, std::string> transfer() { return transferFromShell("127.0.0.1", "other.tgz"); }
    void serveOther() {
        const byteString other = packageWithScript({"the other package"});
        server.serve("other.tgz", std::string(other.begin(), other.end()));
    }
    // The menu program's process id (not the pane's shell that started it), 0 when none.
    pid_t menuPid() const {
        const std::string program = "/ui_terminalMenu_helper";
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const pid_t pid = std::atoi(entry.path().filename().c_str());
            std::ifstream in(entry.path() / "cmdline");
            std::string arguments;
            std::getline(in, arguments);
            const std::string first = arguments.substr(0, arguments.find('\0'));
            if (pid > 0 && first.size() >= program.size() &&
                first.compare(first.size() - program.size(), program.size(), program) == 0 &&
                arguments.find(dir) != std::string::npos)
                return pid;
        }
        return 0;
    }
    tftpServer server;
    // The frame's title row, right of the status words' column.
    bool titleShows() const { return row(0).size() > 6 && row(0).compare(6, 10, "SW UPDATE ") == 0; }
};

TEST_F(softwareUpdateMenu, aFetchedPackageRunsItsScriptAndShowsItsLines) {
    // The tftp client waits for a file of the test before it starts: the screen shows the
    // transfer under way, however fast the transfer itself would be.
    const std::string go = dir + "/transferGo";
    tftpServer::runBeforeClient(tftpServer::waitForFile(go));
    const std::vector<uint8_t> noise = randomBytes(64 << 10, 3);
    const byteString package = gzipBytes(tarBytes({
        {"update.sh", packageMember::kind::file, "#!/bin/sh\necho 'Update step 1 done'\necho 'Update step 2 done'\n",
         "", 0755},
        {"data.bin", packageMember::kind::file, std::string(noise.begin(), noise.end())},
    }));
    server.serve("update.tgz", std::string(package.begin(), package.end()));
    master->setText(2, "update.tgz");
    runUpdate();
    EXPECT_TRUE(pane->waitFor([&](const screenRows& rows) { return contains(rows, "Downloaded"); }))
        << testing::PrintToString(pane->screen());
    EXPECT_TRUE(pane->waitFor([&](const screenRows& rows) { return contains(rows, "IP: 127.0.0.1"); }));
    EXPECT_TRUE(titleShows()) << "nothing is written over the title row: " << row(0);
    std::ofstream{go};
    // The script's lines each on a row of their own, then how it ended.
    EXPECT_TRUE(pane->waitFor([&](const screenRows& rows) {
        const auto rowShows = [&](size_t index, const std::string& text) {
            return rows.size() > index && rows[index].size() > 6 && rows[index].compare(6, text.size(), text) == 0;
        };
        return rowShows(1, "Update step 1 done") && rowShows(2, "Update step 2 done") &&
               rowShows(3, "update.sh completed");
    })) << testing::PrintToString(pane->screen());
    EXPECT_TRUE(titleShows()) << row(0);
    EXPECT_EQ(access("/mnt/run/update/data.bin", F_OK), 0);
}

// The confirmation's tick and cross are the panel's own glyph codes, control characters to
// a terminal: each shows as the replacement character in one cell, so the line keeps to
// the frame.
TEST_F(softwareUpdateMenu, theConfirmationsPanelGlyphsShowInOneCellEach) {
    ASSERT_NO_FATAL_FAILURE(selectInSettings("Maintenance", "MAINTENANCE", "Run SW Update"));
    pane->sendKeys({"Right"});
    ASSERT_TRUE(pane->waitForText(0, 6, "!! **Run Update?** !")) << testing::PrintToString(pane->screen());
    EXPECT_TRUE(rowsShow(1, {"!  \xEF\xBF\xBD to continue   !", "!  \xEF\xBF\xBD to cancel     !"}))
        << testing::PrintToString(pane->screen());
}

// A script that fails without a word still says so: its exit status shows below the
// package's name.
TEST_F(softwareUpdateMenu, aScriptThatFailsSilentlyShowsItsStatus) {
    const byteString package = gzipBytes(tarBytes({
        {"update.sh", packageMember::kind::file, "#!/bin/sh\nexit 3\n", "", 0755},
    }));
    server.serve("fail.tgz", std::string(package.begin(), package.end()));
    master->setText(2, "fail.tgz");
    runUpdate();
    EXPECT_TRUE(pane->waitFor([&](const screenRows& rows) {
        const auto shows = [&](size_t index, const std::string& text) {
            return rows.size() > index && rows[index].size() >= 6 && rows[index].substr(6) == text;
        };
        return shows(1, "fail.tgz") && shows(2, "update.sh ended") && shows(3, "with status 3");
    })) << testing::PrintToString(pane->screen());
    EXPECT_TRUE(titleShows()) << row(0);
}

TEST_F(softwareUpdateMenu, aHostilePackageShowsTheErrorAndItsScriptNeverRuns) {
    const byteString package = gzipBytes(tarBytes({
        {"update.sh", packageMember::kind::file, "#!/bin/sh\ntouch /mnt/run/script-ran\n", "", 0755},
        {"../x", packageMember::kind::file, "outside"},
    }));
    server.serve("hostile.tgz", std::string(package.begin(), package.end()));
    master->setText(2, "hostile.tgz");
    runUpdate();
    // The screen scrolls to the tool's reason; the error line stands above it.
    EXPECT_TRUE(pane->waitFor([&](const screenRows& rows) { return contains(rows, "package refused:"); }))
        << testing::PrintToString(pane->screen());
    pane->sendKeys({"Up", "Up", "Up"});
    EXPECT_TRUE(pane->waitFor([&](const screenRows& rows) { return contains(rows, "Error Downloading"); }))
        << testing::PrintToString(pane->screen());
    EXPECT_NE(access("/mnt/run/update/hostile.tgz", F_OK), -1);
    EXPECT_EQ(access("/mnt/run/update/update.sh", F_OK), -1);
    EXPECT_EQ(access("/mnt/run/script-ran", F_OK), -1);
    EXPECT_EQ(access("/mnt/run/x", F_OK), -1);
}

// A script of more short lines than the screen keeps rows for: at either size the
// screen ends with its last line and, on a line of its own, how it ended.
TEST_F(softwareUpdateMenu, theOutcomeOfALongOutputShowsAtEitherSize) {
    const byteString package = gzipBytes(tarBytes({
        {"update.sh", packageMember::kind::file,
         "#!/bin/sh\ni=1\nwhile [ $i -le 200 ]; do echo \"line $i\"; i=$((i+1)); done\nexit 5\n", "", 0755},
    }));
    server.serve("long.tgz", std::string(package.begin(), package.end()));
    master->setText(2, "long.tgz");
    const struct {
        int rows;
        int columns;
        std::vector<std::string> ending;
    } sizes[] = {{4, 20, {"line 200", "update.sh ended", "with status 5"}},
                 {10, 40, {"line 199", "line 200", "update.sh ended with status 5"}}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.rows) + " x " + std::to_string(size.columns));
        pane.reset();
        start("env TERM=xterm", size.rows, size.columns);
        ASSERT_TRUE(pane->waitForText(0, 6, "MAIN MENU"));
        runUpdate();
        // The last rows of the menu's body, right of the status words' column.
        const auto endsAsExpected = [&](const screenRows& rows) {
            const size_t last = static_cast<size_t>(size.rows) - 1;
            if (rows.size() <= last) return false;
            for (size_t k = 0; k < size.ending.size(); ++k) {
                const std::string& row = rows[last - size.ending.size() + 1 + k];
                const std::string& text = size.ending[k];
                if (row.size() < 6 + text.size() || row.compare(6, text.size(), text) != 0) return false;
            }
            return true;
        };
        EXPECT_TRUE(pane->waitFor(endsAsExpected)) << testing::PrintToString(pane->screen());
        // Down goes no further: after Down and Up the last row shows the row above the end.
        pane->sendKeys({"Down", "Up"});
        const std::string above = size.ending[size.ending.size() - 2];
        EXPECT_TRUE(pane->waitFor([&](const screenRows& rows) {
            const std::string row = rows.size() >= static_cast<size_t>(size.rows) ? rows[static_cast<size_t>(size.rows) - 1] : "";
            return row.size() >= 6 + above.size() && row.compare(6, above.size(), above) == 0;
        })) << testing::PrintToString(pane->screen());
    }
}

// While the package's script runs, the update folder is the script's, whether or not the
// menu that started it lives on (killed, it leaves the script running, and a line the
// script prints then ends it no more): a transfer asked then is refused in one line and
// replaces nothing; once the script has ended one runs.
TEST_F(softwareUpdateMenu, aTransferWhileTheScriptRunsIsRefused) {
    const std::string go = dir + "/scriptGo";
    const std::string ended = dir + "/scriptEnded";
    const byteString first = gzipBytes(tarBytes({
        {"update.sh", packageMember::kind::file,
         "#!/bin/sh\necho 'script waiting'\n" + tftpServer::waitForFile(go) + "echo 'script goes on'\ntouch " + ended +
             "\n",
         "", 0755},
    }));
    server.serve("first.tgz", std::string(first.begin(), first.end()));
    serveOther();
    master->setText(2, "first.tgz");
    for (const bool menuKilled : {false, true}) {
        SCOPED_TRACE(menuKilled ? "the menu killed" : "the menu running");
        std::filesystem::remove(go);
        std::filesystem::remove(ended);
        ASSERT_NO_FATAL_FAILURE(runUpdateInANewMenu());
        if (menuKilled) {
            const pid_t menu = menuPid();
            ASSERT_GT(menu, 0);
            ASSERT_EQ(kill(menu, SIGKILL), 0);
            ASSERT_TRUE(pane->waitForEnd());
        }
        const std::pair<int, std::string> refused = transfer();
        EXPECT_EQ(refused.first, 1);
        EXPECT_EQ(refused.second, "ERROR: another update transfer is running\n");
        EXPECT_TRUE(std::filesystem::exists("/mnt/run/update/first.tgz"));
        EXPECT_FALSE(std::filesystem::exists("/mnt/run/update/other.tgz"));

        std::ofstream{go};
        EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(ended) && updateLockFree(); }, tmuxPane::deadlineMs))
            << "the script ran to its end, and its lock went with it";
        if (!menuKilled) {
            EXPECT_TRUE(pane->waitFor([&](const screenRows& rows) { return contains(rows, "update.sh completed"); }))
                << testing::PrintToString(pane->screen());
        }
        const std::pair<int, std::string> after = transfer();
        EXPECT_EQ(after.first, 0) << after.second;
        EXPECT_TRUE(std::filesystem::exists("/mnt/run/update/other.tgz"));
    }
}

// What the terminal does to the menu's process group as it goes (a hang-up as the terminal
// closes) ends the menu only: the package's script runs to its end, and the update's lock
// stays held until then.
TEST_F(softwareUpdateMenu, theTerminalsSignalsEndTheMenuAndTheScriptRunsToItsEnd) {
    const std::string go = dir + "/scriptGo";
    const std::string ended = dir + "/scriptEnded";
    const byteString package = gzipBytes(tarBytes({
        {"update.sh", packageMember::kind::file,
         "#!/bin/sh\necho 'script waiting'\n" + tftpServer::waitForFile(go) + "touch " + ended + "\n", "", 0755},
    }));
    server.serve("hangup.tgz", std::string(package.begin(), package.end()));
    master->setText(2, "hangup.tgz");
    const struct {
        const char* what;
        std::function<void(pid_t menu)> signal;
    } ways[] = {
        {"SIGHUP to the menu's process group", [](pid_t menu) { ASSERT_EQ(kill(-getpgid(menu), SIGHUP), 0); }},
        {"the terminal closed", [&](pid_t) { pane.reset(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        std::filesystem::remove(go);
        std::filesystem::remove(ended);
        ASSERT_NO_FATAL_FAILURE(runUpdateInANewMenu());
        const pid_t menu = menuPid();
        ASSERT_GT(menu, 0);
        way.signal(menu);
        ASSERT_TRUE(waitFor([&] { return menuPid() == 0; }, tmuxPane::deadlineMs)) << "the menu ended";
        EXPECT_FALSE(updateLockFree()) << "the script holds the update";
        std::ofstream{go};
        EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(ended) && updateLockFree(); }, tmuxPane::deadlineMs))
            << "the script ran to its end, and its lock went with it";
    }
}

// The operator's Ctrl-C in the menu while the script runs stops the script: its whole
// session ends, the child it waits on with it, at once or, when it takes no SIGTERM, once
// its grace is over; the menu says which and lives on, and the update is free. Ctrl-C then
// ends the menu again. The grace runs on the tool's own clock: a session that takes SIGTERM
// but is slow to end on a busy machine may be killed at its end, so either word is its
// outcome; one that ignores SIGTERM is always killed.
TEST_F(softwareUpdateMenu, ctrlCStopsTheScriptsWholeSessionAndFreesTheUpdate) {
    const std::string scriptPid = dir + "/script.pid";
    const std::string sleeperPid = dir + "/sleeper.pid";
    const std::string ended = dir + "/scriptEnded";
    // Gone, or a zombie that only its new parent has yet to reap.
    const auto processEnded = [](pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        std::getline(in, stat);
        const size_t close = stat.rfind(')');
        return stat.empty() || (close != std::string::npos && stat.compare(close, 3, ") Z") == 0);
    };
    const struct {
        const char* what;
        const char* trap;  // the script's own handling of SIGTERM
        std::vector<std::string> said;  // any of them
    } scripts[] = {{"a script that takes SIGTERM", "", {"update.sh stopped", "update.sh killed"}},
                   {"a script that ignores SIGTERM", "trap '' TERM\n", {"update.sh killed"}}};
    for (const auto& script : scripts) {
        SCOPED_TRACE(script.what);
        std::filesystem::remove(scriptPid);
        std::filesystem::remove(sleeperPid);
        std::filesystem::remove(ended);
        const byteString package = gzipBytes(tarBytes({
            {"update.sh", packageMember::kind::file,
             std::string("#!/bin/sh\n") + script.trap + "echo $$ >" + scriptPid + "\nsleep 120 &\necho $! >" +
                 sleeperPid + "\necho 'script waiting'\nwait $!\ntouch " + ended + "\n",
             "", 0755},
        }));
        server.serve("stop.tgz", std::string(package.begin(), package.end()));
        master->setText(2, "stop.tgz");
        ASSERT_NO_FATAL_FAILURE(runUpdateInANewMenu());
        const pid_t shell = pidIn(scriptPid);
        const pid_t sleeper = pidIn(sleeperPid);
        ASSERT_GT(shell, 0);
        ASSERT_GT(sleeper, 0);
        pane->sendKeys({"C-c"});
        EXPECT_TRUE(pane->waitFor([&](const screenRows& rows) {
            return std::any_of(script.said.begin(), script.said.end(),
                               [&](const std::string& word) { return contains(rows, word); });
        })) << testing::PrintToString(pane->screen());
        EXPECT_GT(menuPid(), 0) << "the menu lives on";
        EXPECT_TRUE(updateLockFree());
        EXPECT_TRUE(processEnded(shell));
        EXPECT_TRUE(waitFor([&] { return processEnded(sleeper); }, tmuxPane::deadlineMs)) << "the sleep it waited on";
        EXPECT_FALSE(std::filesystem::exists(ended));
        pane->sendKeys({"C-c"});
        EXPECT_TRUE(waitFor([&] { return menuPid() == 0; }, tmuxPane::deadlineMs)) << "Ctrl-C ends the menu again";
    }
}

// A script that starts a service in the background, as a last step does, leaves a process
// that holds its output open: the script's end shows all the same, and its update no
// longer holds the folder.
TEST_F(softwareUpdateMenu, aScriptThatLeavesAProcessBehindEndsAndFreesTheUpdate) {
    const std::string leftBehind = dir + "/leftBehind.pid";
    const byteString package = gzipBytes(tarBytes({
        {"update.sh", packageMember::kind::file,
         "#!/bin/sh\necho 'restarting the service'\nsleep 120 &\necho $! >" + leftBehind + "\n", "", 0755},
    }));
    server.serve("behind.tgz", std::string(package.begin(), package.end()));
    serveOther();
    master->setText(2, "behind.tgz");
    runUpdate();
    EXPECT_TRUE(pane->waitFor([&](const screenRows& rows) { return contains(rows, "update.sh completed"); }))
        << testing::PrintToString(pane->screen());
    EXPECT_TRUE(contains(pane->screen(), "restarting the")) << testing::PrintToString(pane->screen());
    const std::pair<int, std::string> after = transfer();
    EXPECT_EQ(after.first, 0) << after.second;
    EXPECT_TRUE(std::filesystem::exists("/mnt/run/update/other.tgz"));
    const pid_t sleeper = pidIn(leftBehind);
    ASSERT_GT(sleeper, 0);
    EXPECT_EQ(kill(sleeper, SIGKILL), 0) << "the process the script left is still there, and goes now";
}

// The update goes on while another screen shows: the script that ended there is reaped,
// a shell's transfer is taken, and the screen shows how the script ended on the next visit.
TEST_F(softwareUpdateMenu, anUpdateLeftOnAnotherScreenEndsThereAndShowsItsEndOnTheNextVisit) {
    const std::string go = dir + "/scriptGo";
    const std::string scriptPid = dir + "/script.pid";
    const byteString package = gzipBytes(tarBytes({
        {"update.sh", packageMember::kind::file,
         "#!/bin/sh\necho $$ >" + scriptPid + "\necho 'script waiting'\n" + tftpServer::waitForFile(go) +
             "echo 'script done'\nexit 4\n",
         "", 0755},
    }));
    server.serve("away.tgz", std::string(package.begin(), package.end()));
    serveOther();
    master->setText(2, "away.tgz");
    runUpdate();
    ASSERT_TRUE(pane->waitFor([&](const screenRows& rows) { return contains(rows, "script waiting"); }))
        << testing::PrintToString(pane->screen());
    pane->sendKeys({"Left"});
    ASSERT_TRUE(pane->waitFor([&](const screenRows& rows) { return contains(rows, "->Run SW Update"); }))
        << testing::PrintToString(pane->screen());
    const pid_t script = pidIn(scriptPid);
    ASSERT_GT(script, 0);
    std::ofstream{go};
    // Reaped, it is gone from the process table, and the update's lock is free once the
    // menu has reaped the shell that ran it.
    EXPECT_TRUE(waitFor([&] { return kill(script, 0) != 0 && updateLockFree(); }, tmuxPane::deadlineMs))
        << "update.sh not reaped";
    const std::pair<int, std::string> after = transfer();
    EXPECT_EQ(after.first, 0) << after.second;
    EXPECT_TRUE(std::filesystem::exists("/mnt/run/update/other.tgz"));
    pane->sendKeys({"Right"});
    EXPECT_TRUE(pane->waitFor([&](const screenRows& rows) {
        return contains(rows, "script done") && contains(rows, "update.sh ended") && contains(rows, "with status 4");
    })) << testing::PrintToString(pane->screen());
    EXPECT_FALSE(contains(pane->screen(), "Run Update?")) << "the outcome, not a new confirmation";
}

// A service the script starts in the background writes on to the script's output after
// the script has ended: the menu shows the script's end at once and goes on reading, so
// that the service lives on and writes every line.
TEST_F(softwareUpdateMenu, aServiceTheScriptLeftWritesOnAfterTheScriptsEnd) {
    const std::string go = dir + "/lastTick";
    const std::string ticks = dir + "/ticks";
    const std::string tick = "echo \"tick $i\"; echo \"tick $i\" >>" + ticks + "\n";
    const byteString package = gzipBytes(tarBytes({
        {"update.sh", packageMember::kind::file,
         "#!/bin/sh\n(\nfor i in 1 2 3; do\n" + tick + "sleep 1\ndone\n" + tftpServer::waitForFile(go) + "i=4\n" +
             tick + ") &\necho 'service started'\n",
         "", 0755},
    }));
    server.serve("service.tgz", std::string(package.begin(), package.end()));
    master->setText(2, "service.tgz");
    runUpdate();
    EXPECT_TRUE(pane->waitFor([&](const screenRows& rows) { return contains(rows, "update.sh completed"); }))
        << testing::PrintToString(pane->screen());
    EXPECT_EQ(fileText(ticks).find("tick 4"), std::string::npos) << "the end shows while the service runs";
    std::ofstream{go};
    EXPECT_TRUE(waitFor([&] { return fileText(ticks) == "tick 1\ntick 2\ntick 3\ntick 4\n"; }, tmuxPane::deadlineMs))
        << fileText(ticks);
}

}  // namespace
