// The terminal form of the menu editor: the editor's lines and the status rows on a
// character terminal through ncurses, and the terminal's keys fed to the editor.
#pragma once

#include <cstdint>

#include "services/cppTimer.h"
#include "ui/treeEditor.h"

class treeEditorCnsl final : public treeEditor {
public:
    static constexpr int32_t stopAction = 328;

    treeEditorCnsl();
    // Restores the terminal when ncurses was set up.
    ~treeEditorCnsl() override;

    // Builds the tree; then, only on a terminal type the menu can draw on (known to the
    // terminal database, with cursor addressing: "xterm", "vt100", "tmux-256color" ...),
    // sets the terminal up and draws. An unsupported terminal type is refused with a message and
    // the result 1; the terminal is left as it was and the editor is not to be used.
    int TreeEditInit(generic_cfg* config, const treeItemDef* table, ErrTrcLog* log, int bodyLines, int headerLines,
                     int footerLines, int width, traceLevel* level, int unused, int32_t access,
                     const treeItemDef* secondTable) override;
    void writeDisplay() override;
    // 1 when configuration items or a watched status record changed, 0 when idle, -2 when
    // the stop action was chosen or the terminal was never set up.
    int pollEditor() override;
    void setStatusLevel(int row, int level, bool flash) override;

    // Diagnostic: every character code 1-255 under its number.
    void printCharacterSet();

    // Terminal column where the editor's lines start (the text follows one blank later).
    int textColumn() const;

private:
    void setTerminalMode();
    void drawStatusColumn();
    void refreshScreen();

    bool screenStarted = false;
    bool terminalMode = false;
    bool colours = false;
    bool ready = false;
    cppTimer blinkTimer{};
    bool blinkOn = true;
    bool flashingShown = false;  // whether a row flashed when the rows were last drawn
    int pollCount = 0;
    bool periodicRefresh = false;
};
