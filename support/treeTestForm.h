// A device form of the menu editor for tests: it keeps the written lines as text, so a
// test can read the screen, and can hand the editor a text for its text screens.
#pragma once

#include <algorithm>
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "ui/treeEditKey.h"
#include "ui/treeEditor.h"

class treeTestForm final : public treeEditor {
public:
    // Readable glyphs for the golden screens: '^' 'v' '<' '>'.
    explicit treeTestForm(bool readableGlyphs = true) {
        if (readableGlyphs) glyphs = editorGlyphs{'^', 'v', '<', '>', '^', 'v'};
        publishGlyphs();
    }
    ~treeTestForm() override { ::publishGlyphs(editorGlyphs{}); }

    int TreeEditInit(generic_cfg* config, const treeItemDef* table, ErrTrcLog* log, int bodyLines, int headerLines,
                     int footerLines, int width, traceLevel* level, int, int32_t access,
                     const treeItemDef* secondTable) override {
        const int result = TreeEditInitBase(config, table, log, bodyLines, headerLines, footerLines, width, level,
                                            access, secondTable);
        screen.assign(static_cast<size_t>(lineCount()), std::string(static_cast<size_t>(lineWidth()), ' '));
        updateDisplay();
        writeDisplay();
        return result;
    }
    // Copies every marked line from its mark on.
    void writeDisplay() override {
        clearAnyLineChanged();
        for (int line = 0; line < lineCount(); ++line) {
            const int mark = lineMark(line);
            if (mark < 0) continue;
            const std::string text = lineText(line);
            if (static_cast<size_t>(mark) < text.size()) screen[static_cast<size_t>(line)].replace(
                static_cast<size_t>(mark), std::string::npos, text.substr(static_cast<size_t>(mark)));
            clearLineMark(line);
        }
    }
    int pollEditor() override {
        serviceSave();
        return collectCfgChanges() > 0 ? 1 : 0;
    }
    void setStatusLevel(int row, int level, bool flash) override { startRowLevel(row, level, flash); }

    // A key as a form handles it: the key, the look for a Save's answer that the next poll
    // takes, then the redraw when asked for, then the write.
    int key(int32_t code) {
        const int result = processKey(code);
        serviceSave();
        if (result != 0 || collectCfgChanges() > 0) updateDisplay();
        writeDisplay();
        return result;
    }
    // A poll without a key, as a form's: the redraw when configuration items changed, then
    // the write.
    void poll() {
        if (pollEditor() > 0) updateDisplay();
        writeDisplay();
    }
    void keys(const std::vector<int32_t>& codes) {
        for (const int32_t code : codes) key(code);
    }
    void typed(const std::string& text) {
        for (const char c : text) key(c);
    }
    // How the device shows a text's characters: in the cells of their widths, as a terminal
    // whose character type is UTF-8 (which this sets), or a cell per byte.
    void showCellsAs(cellCoding cells) {
        if (cells == cellCoding::utf8Cells) setlocale(LC_CTYPE, "C.UTF-8");
        glyphs.cells = cells;
        publishGlyphs();
    }
    void setConfirmGlyphs(char save, char cancel) {
        confirm.saveGlyph = save;
        confirm.cancelGlyph = cancel;
    }
    std::string line(int index) const { return screen.at(static_cast<size_t>(index)); }

    std::vector<std::string> screen;
    std::string text;  // when set, the text of every text screen

protected:
    int textScreenText(int32_t id, char* out, int size) override {
        if (text.empty()) return treeEditor::textScreenText(id, out, size);
        const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
        return static_cast<int>(n);
    }
};

