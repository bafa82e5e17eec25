// Arbitrary key codes into the menu editor over the control unit's real tables: the
// editor keys, typed characters, a terminal's keys through its key map and anything else. After every key each line stays
// within its width, and the mode and every selection stay valid.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cfgTestItems.h"
#include "config/videvi_config.h"
#include "fakeClock.h"
#include "osAbstraction/systemActions.h"
#include "qmCU/cuMenuTables.h"
#include "treeTestForm.h"
#include "ui/terminalKeyMap.h"
#include "ui/textCells.h"

namespace {

// Nothing the editor does may change this machine.
class noMachine final : public systemActions {
public:
    int runCommand(const std::vector<std::string>&) override { return 0; }
    int addStaticArpEntry(const char*, uint32_t, const uint8_t*) override { return 0; }
    int deleteArpEntry(const char*, uint32_t) override { return 0; }
    // The software update's commands never start.
    int startPipedProcess(const std::vector<std::string>&, int, session, int*, int*) override { return ENOENT; }
};

struct world {
    world() {
        // The link never answers: a Save's wait passes within a few dozen keys.
        clock.setStepPerReadUs(50000);
        setSystemActions(&machine);
        cfg.addAllConfigItems();
        auto recorder = std::make_unique<recordingLink>();
        link = recorder.get();
        cfg.attachLink(std::move(recorder));
    }
    fakeClock clock;
    noMachine machine;
    ErrTrcLog log;
    videvi_config cfg;
    recordingLink* link = nullptr;
};

int32_t keyOf(uint8_t byte, uint8_t extra) {
    if (byte < 0x20) return 4096 + byte % 17;
    if (byte < 0x80) return byte;
    // A terminal's key codes (ncurses' function keys lie below 512) through its key map.
    if (byte >= 0xC0) return mapTerminalKey((byte - 0xC0) * 256 + extra);
    return static_cast<int32_t>(byte) * 131 - extra * 4099;  // anything else
}

void checkAt(bool condition, int line) {
    if (condition) return;
    fprintf(stderr, "check of line %d failed\n", line);
    abort();
}
#define check(condition) checkAt((condition), __LINE__)

void checkState(const treeEditor& editor) {
    for (int line = 0; line < editor.lineCount(); ++line)
        check(textCells::cellCount(editor.lineText(line)) == editor.lineWidth());
    const int mode = static_cast<int>(editor.mode());
    check(mode == 0 || mode == 1 || mode == 3 || mode == 4);
    const treeItem* node = editor.currentNode();
    check(node != nullptr);
    check(node->selectedIndex() >= -1 && node->selectedIndex() < node->visibleCount());
    // The window follows the selection when the list is drawn; it never leaves the list.
    check(node->topIndex() >= -1 && node->topIndex() <= node->lastIndex());
    check((node->selectedIndex() == -1) == (node->visibleCount() == 0));
    const editControl& edit = editor.control();
    if (editor.mode() == editorMode::editing) check(edit.isOpen() != edit.isSaving());
    if (editor.mode() == editorMode::editing && edit.isOpen()) {
        if (edit.editKind() == editControl::kind::choiceList) {
            check(edit.selectedChoice() >= 0 && edit.selectedChoice() < edit.choiceCount());
            check(edit.firstShownChoice() >= 0 && edit.firstShownChoice() <= edit.selectedChoice());
        } else {
            check(edit.entryCursor() >= 0 && edit.entryCursor() <= edit.entrySize());
            check(textCells::cellCount(edit.entryField()) == edit.entrySize() + 1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;
    static world w;
    if (size < 2) return 0;
    w.link->requests.clear();
    w.link->idRequests.clear();
    treeTestForm form(data[0] & 1);
    form.showCellsAs(data[0] & 0x10 ? cellCoding::utf8Cells : cellCoding::byteCells);
    const int body = 1 + (data[0] >> 1) % 4;
    const int header = (data[0] >> 3) & 1;
    const int width = 16 + data[1] % 25;
    const treeItemDef* second = data[1] & 0x80 ? cuPanelSettingsTable : nullptr;
    if (form.TreeEditInit(&w.cfg, cuMenuTable, &w.log, body, header, 0, width, nullptr, 0, 2, second) != 0) abort();
    checkState(form);
    for (size_t i = 2; i + 1 < size && i < 2 + 2 * 4000; i += 2) {
        form.key(keyOf(data[i], data[i + 1]));
        if (data[i + 1] == 0xFF) form.showPopup("FUZZ", "a pop-up\nof two lines");
        form.takeSpecialAction();
        form.clearChangedItems();
        checkState(form);
    }
    return 0;
}
