// The terminal form: terminal type check, ncurses set-up and restore, the layout of the
// lines beside the status column, the coloured and blinking level words, and the poll.
#include "ui/treeEditorCnsl.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <string>

#include "services/trace.h"
#include "ui/editorGlyphs.h"
#include "ui/terminalKeyMap.h"
#include "ui/terminalType.h"
#include "ui/textCells.h"

// Functions only: ncurses' macro names (clear, move, refresh...) would capture ours.
#define NCURSES_NOMACROS
#include <curses.h>

namespace {

constexpr int escapeDelayMs = 25;  // Escape alone must answer at once, not after a second
constexpr short okPair = 2, warningPair = 3, errorPair = 4;

// Text at a cell, cut at the terminal's right edge so that it never wraps: the whole
// characters that fit, a blank for a wide one that would reach past the edge. A terminal
// whose character type is not UTF-8 gets a cell per byte, and '?' for a byte it cannot
// print, so that nothing it draws in a notation of several cells moves what follows.
void putAt(int row, int column, const std::string& text) {
    if (row < 0 || row >= LINES || column < 0 || column >= COLS) return;
    const bool byBytes = publishedGlyphs().cells == cellCoding::byteCells;
    std::string drawn;
    int room = COLS - column;
    for (const std::string& character : textCells::characters(text)) {
        const int cells = textCells::cellsOf(character);
        if (cells > room) {
            drawn.append(static_cast<size_t>(room), ' ');
            break;
        }
        room -= cells;
        if (!byBytes) drawn += textCells::shown(character);
        else
            for (const char byte : character) drawn += std::isprint(static_cast<unsigned char>(byte)) ? byte : '?';
    }
    mvwaddstr(stdscr, row, column, drawn.c_str());
}

// Whether the character type the environment chose encodes in UTF-8: then the terminal
// gets the texts' characters as they are, each in the cells its width gives.
bool utf8CharacterType() { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

short pairOf(int32_t level) {
    if (level == 0) return okPair;
    if (level == 1) return warningPair;
    return errorPair;
}

const char* labelledWord(int32_t level) {
    switch (level) {
        case 0:
            return "OK     ";
        case 1:
            return "WARN   ";
        case 2:
            return "ERR    ";
        default:
            return "xxxxxxx ";
    }
}

const char* compactWord(int32_t level) {
    switch (level) {
        case 0:
            return " ok  ";
        case 1:
            return "Warn ";
        case 2:
            return "Err! ";
        default:
            return " ??  ";
    }
}

}  // namespace

treeEditorCnsl::treeEditorCnsl() = default;

treeEditorCnsl::~treeEditorCnsl() {
    if (!screenStarted) return;
    if (terminalMode) {
        nocbreak();
        echo();
        nodelay(stdscr, FALSE);
        keypad(stdscr, FALSE);
    }
    endwin();
}

int treeEditorCnsl::TreeEditInit(generic_cfg* config, const treeItemDef* table, ErrTrcLog* log, int bodyLines,
                                 int headerCount, int footerLines, int lineWidthWanted, traceLevel* level, int,
                                 int32_t access, const treeItemDef* secondTable) {
    QM_TRACE(level, 1, "Derived class (treeEditorCnsl) called\n");
    editHint = " ('Enter' to edit)";
    confirm.saveGlyph = 0;
    confirm.cancelGlyph = 0;
    glyphs.up = glyphs.down = glyphs.moreAbove = glyphs.moreBelow = '^';
    glyphs.left = '<';
    glyphs.right = '>';
    publishGlyphs();

    const int result = TreeEditInitBase(config, table, log, bodyLines, headerCount, footerLines, lineWidthWanted, level, access,
                                        secondTable);
    const char* type = std::getenv("TERM");
    if (!menuCanDrawOn(type)) {
        printf("Terminal emulator\n%s not supported\nuse 'vt100' or 'xterm'\n", type ? type : "");
        fflush(stdout);
        return 1;
    }
    if (result == 0) {
        // The configuration's texts are UTF-8: ncurses draws their characters as such only
        // where the process's character type is UTF-8.
        if (utf8CharacterType()) glyphs.cells = cellCoding::utf8Cells;
        else QM_TRACE(level, -1, "No UTF-8 character type: texts show byte by byte\n");
        publishGlyphs();
        initscr();
        screenStarted = true;
        colours = has_colors();
        if (colours) {
            start_color();
            init_pair(1, COLOR_GREEN, COLOR_BLACK);
            init_pair(okPair, COLOR_BLACK, COLOR_GREEN);
            init_pair(warningPair, COLOR_BLACK, COLOR_YELLOW);
            init_pair(errorPair, COLOR_YELLOW, COLOR_RED);
        }
        setTerminalMode();
        updateDisplay();
        writeDisplay();
        ready = true;
    }
    tmrStart(&blinkTimer, 0.5f);
    return result;
}

void treeEditorCnsl::setTerminalMode() {
    set_escdelay(escapeDelayMs);
    cbreak();
    noecho();
    nodelay(stdscr, TRUE);
    keypad(stdscr, TRUE);
    terminalMode = true;
}

int treeEditorCnsl::textColumn() const {
    return showStatusLabels ? statusRowSet().labelWidth() + 10 : 5;
}

int treeEditorCnsl::pollEditor() {
    if (!ready) return -2;
    if (!terminalMode) setTerminalMode();
    serviceSoftwareUpdate();
    serviceSave();
    if (refreshesPeriodically() && ++pollCount >= 16) {
        pollCount = 0;
        periodicRefresh = true;
    }
    int lastResult = 0;
    for (int key = wgetch(stdscr); key != ERR; key = wgetch(stdscr)) {
        lastResult = processKey(mapTerminalKey(key));
        if (takeSpecialAction() == stopAction) return -2;
    }
    const int changes = collectCfgChanges();
    if (changes > 0 || lastResult != 0 || periodicRefresh) {
        periodicRefresh = false;
        updateDisplay();
    }
    // The rows are drawn at each turn of the blink and when the flashing ends as well, so
    // that a row blinks every 0.5 s and not only at the once-a-second redraw of the rows.
    const bool flashing = serviceDisplayTimers();
    if (anyLineChanged()) writeDisplay();
    else if (tmrExpired(&statusRowTimer()) || flashing != flashingShown || (flashing && tmrExpired(&blinkTimer)))
        drawStatusColumn();
    return changes > 0 ? 1 : 0;
}

void treeEditorCnsl::writeDisplay() {
    if (!screenStarted) return;
    const int column = textColumn();
    if (anyLineChanged()) {
        clearAnyLineChanged();
        for (int line = 0; line < lineCount(); ++line) {
            if (lineMark(line) < 0) continue;
            putAt(line, column, std::string(21, ' '));
            putAt(line, column, " " + std::string(lineText(line)));
            clearLineMark(line);
        }
    }
    drawStatusColumn();
}

// Every refresh puts the cursor back where the editor keeps it: on the terminal it is the
// only mark of where the next key acts, whatever was drawn since.
void treeEditorCnsl::refreshScreen() {
    if (cursorVisible()) wmove(stdscr, cursorRow(), textColumn() + cursorColumn() + 1);
    else wmove(stdscr, 0, 0);
    wrefresh(stdscr);
}

void treeEditorCnsl::drawStatusColumn() {
    if (!screenStarted) return;
    tmrStart(&statusRowTimer(), 1.0f);
    const bool flashing = serviceDisplayTimers();
    if (!flashing || !flashingShown) {
        // The blink starts with the word shown when a row starts flashing.
        blinkOn = true;
        tmrStart(&blinkTimer, 0.5f);
    } else if (tmrExpired(&blinkTimer)) {
        blinkOn = !blinkOn;
        tmrStep(&blinkTimer);
        if (tmrExpired(&blinkTimer)) tmrStart(&blinkTimer, 0.5f);  // fell behind: start afresh
    }
    flashingShown = flashing;
    const statusRows& shown = statusRowSet();
    for (int i = 0; i < shown.rowsInUse(); ++i) {
        const statusRows::row& row = shown.at(i);
        int wordColumn = 1;
        int cells = 4;
        if (showStatusLabels) {
            char label[128];
            snprintf(label, sizeof label, shown.labelFormat(), row.label.c_str());
            putAt(i, 1, label);
            wordColumn = shown.labelWidth() + 3;
            cells = 6;
            putAt(i, wordColumn, labelledWord(row.level));
        } else {
            putAt(i, 1, row.flashing && !blinkOn ? "     " : compactWord(row.level));
        }
        if (colours && i < LINES && wordColumn < COLS)
            mvwchgat(stdscr, i, wordColumn, std::min(cells, COLS - wordColumn), A_NORMAL, pairOf(row.level), nullptr);
    }
    refreshScreen();
}

void treeEditorCnsl::setStatusLevel(int row, int level, bool flash) {
    if (!statusRows::valid(row)) return;
    startRowLevel(row, level, flash);
    drawStatusColumn();
}

void treeEditorCnsl::printCharacterSet() {
    if (!screenStarted) return;
    for (int code = 1; code <= 255; ++code) {
        const int row = (code - 1) / 25 * 2;
        const int column = (code - 1) % 25 * 3;
        char number[8];
        snprintf(number, sizeof number, "%3i", code);
        putAt(row, column, number);
        // Control codes as their printable names, so that none moves the cursor.
        const char* shown = code < 32 || code == 127 ? unctrl(static_cast<chtype>(code)) : nullptr;
        const char character[2] = {static_cast<char>(code), '\0'};
        putAt(row + 1, column + 1, shown ? shown : character);
    }
    wrefresh(stdscr);
}
