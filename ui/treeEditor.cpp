// The editor's key state machine, its drawing of the lines and its bookkeeping of changes.
#include "ui/treeEditor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config/data_itm_Base.h"
#include "config/generic_cfg.h"
#include "services/dateTime.h"
#include "services/errTrcLog.h"
#include "services/textSplit.h"
#include "ui/treeEditKey.h"

namespace {

// Status records a screen watches, by screen id; the records themselves arrive through
// the control unit.
uint32_t watchedRecordOf(int32_t id) {
    // Neighbouring screens share a record. Result 0 means that the screen watches nothing, so no
    // record change can make it count as changed.
    switch (id) {
        case 330:
        case 331:
            return statusBit::audioLevels;
        case 332:
        case 333:
            return statusBit::ifBoard;
        case 334:
        case 335:
            return statusBit::gps;
        case 339:
            return statusBit::audioStatus;
        case 341:
            return statusBit::diversityDelay;
        default:
            return 0;
    }
}

// Derives the mode from the node's type alone; any type that is not one of the two screens is
// shown as a list.
editorMode modeOf(const treeItem& node) {
    if (node.type() == treeItemType::special) return editorMode::statusScreen;
    if (node.type() == treeItemType::specialText) return editorMode::textScreen;
    return editorMode::navigation;
}

// Stops at the terminator or after length bytes, whichever comes first. The text must not be null;
// beginConfirmation replaces null before calling.
std::string cutText(const char* text, size_t length) { return std::string(text, strnlen(text, length)); }

}  // namespace

treeEditor::treeEditor() = default;
treeEditor::~treeEditor() = default;

int32_t treeEditor::changedItemAt(int index) const {
    if (index < 0 || index >= changedItemCount()) return -1;
    return changedItems[static_cast<size_t>(index)];
}

bool treeEditor::changedBySave(int32_t id) const {
    return std::find(savedChanges.begin(), savedChanges.end(), id) != savedChanges.end();
}

// Moves the configuration's changed IDs into the editor's list and returns how much is
// outstanding. Two IDs already listed, a watched record that changed and three new IDs give 2 + 1
// + 3 = 6. IDs stay counted until the list is cleared.
int treeEditor::collectCfgChanges() {
    int count = changedItemCount() + ((dirtyBits & watchedBits) != 0 ? 1 : 0);
    if (cfg && cfg->registry().isDataChanged()) {
        std::set<int32_t>& ids = cfg->changedItems();
        changedItems.insert(changedItems.end(), ids.begin(), ids.end());
        count += static_cast<int>(ids.size());
        ids.clear();
        cfg->registry().clearDataChanged();
    }
    return count;
}

// Reading the action clears it, so it is carried out once; 0 means none.
int32_t treeEditor::takeSpecialAction() {
    const int32_t action = pendingAction;
    pendingAction = 0;
    return action;
}

void treeEditor::somethingChanged(int line, int column) {
    if (line < 0 || line >= lineCount()) {
        reportError(errLog, 4, 21005, "treeEdit", "somethingChanged", __LINE__,
                    "Invalid lineNum for 'somethingChanged'.  value=%i", line);
        return;
    }
    allLinesChanged = true;
    int& mark = marks[static_cast<size_t>(line)];
    // Keeps the leftmost changed column, since a line is sent from its mark to its end: changes at
    // 8, 3 and 12 leave 3.
    mark = mark == -1 ? column : std::min(mark, column);
}

void treeEditor::markAllChanged() {
    for (int line = 0; line < lineCount(); ++line) somethingChanged(line, 0);
}

void treeEditor::markBody() {
    for (const int line : bodyTable) somethingChanged(line, 0);
}

int treeEditor::cursorRow() const {
    // The entry cursor sits on the third body line, which is where the edit control has its entry.
    return mode_ == editorMode::editing && edit.entryCursorShown() ? headerLines + 2 : cursorRow_;
}

int treeEditor::cursorColumn() const {
    return mode_ == editorMode::editing && edit.entryCursorShown() ? edit.entryColumn() : cursorColumn_;
}

bool treeEditor::cursorVisible() const {
    if (mode_ == editorMode::editing && edit.entryCursorShown()) return true;
    // updateDisplay sets both to -1 before drawing, so the cursor is hidden unless something
    // places it.
    return cursorRow_ >= 0 && cursorColumn_ >= 0;
}

void treeEditor::setCallSign(const char* text) {
    if (!text) return;
    char given[sizeof callSign];
    // Takes at most four characters, so "WXYZ-FM" is kept as "WXYZ". Comparing the cut text avoids
    // a redraw when nothing visible differs.
    snprintf(given, sizeof given, "%.4s", text);
    if (std::strcmp(given, callSign) == 0) return;
    std::memcpy(callSign, given, sizeof callSign);
    redrawHeader();
}

void treeEditor::setAmBand(bool am) {
    if (am == amFlag) return;
    amFlag = am;
    redrawHeader();
}

// The leading colons reach the free function; without them the name would find this member, which
// takes no argument.
void treeEditor::publishGlyphs() const { ::publishGlyphs(glyphs); }

// Puts up a pop-up that holds the keys until select or cancel answers it; the callback then gets 1
// or 0. One asked for while another is pending is dropped, and its callback is never called.
void treeEditor::beginConfirmation(const char* title, const char* text, popupCallback callback) {
    if (popup.pending) return;
    popup.pending = true;
    popup.title = cutText(title ? title : "", popupTitleMax);
    popup.text = cutText(text ? text : "", popupTextMax);
    popup.callback = std::move(callback);
    updateDisplay();
}

void treeEditor::showPopup(const char* title, const char* text) { beginConfirmation(title, text, nullptr); }

// ---- keys --------------------------------------------------------------------------------

int treeEditor::enterNode(treeItem* node) {
    // Going to no node or to the current one changes nothing and answers 0. Callers rely on this
    // when there is no parent or sibling to go to.
    if (!node || node == current) return 0;
    current = node;
    mode_ = modeOf(*node);
    node->rebuildVisibleChildren(access_);
    watchedBits = 0;
    dirtyBits = 0;
    textScrollOffset = 0;
    if (mode_ == editorMode::statusScreen) {
        watchedBits = watchedRecordOf(node->id());
        // The record counts as changed on entry, so the next collection reports it even before new
        // data arrives; drawing the screen clears it.
        dirtyBits = watchedBits;
        for (levelMeter::accumulator& meter : levels) meter.clear();
    }
    return 1;
}

// A pending pop-up takes precedence over every mode and swallows all keys but select and cancel.
// Otherwise the mode picks the handler.
int treeEditor::processKey(int32_t key) {
    if (!current) return 0;
    if (popup.pending) {
        if (key != treeEditKey::selectKey && key != treeEditKey::cancelPressed) return 0;
        popup.pending = false;
        // The pop-up is closed and its callback moved out before the call, because the callback
        // may start another pop-up, which is refused while one is pending, or redraw the screen,
        // which would draw the old one again.
        popupCallback callback = std::move(popup.callback);
        popup.callback = nullptr;
        if (callback) callback(key == treeEditKey::selectKey ? 1 : 0);
        // An edit under the pop-up gets its lines back; the other modes redraw.
        if (mode_ == editorMode::editing) {
            drawHeader();
            edit.redraw();
        }
        markAllChanged();
        // The answered pop-up must leave the screen.
        return 1;
    }
    switch (mode_) {
        case editorMode::navigation:
            return navigationKey(key);
        case editorMode::editing:
            return editingKey(key);
        case editorMode::statusScreen:
            return statusScreenKey(key);
        case editorMode::textScreen:
            return textScreenKey(key);
    }
    return 0;
}

int treeEditor::navigationKey(int32_t key) {
    switch (key) {
        case treeEditKey::up:
        case treeEditKey::down:
            return current->moveSelection(key == treeEditKey::up ? -1 : 1, valueView) ? 1 : 0;
        case treeEditKey::left:
            // In the value view, left only returns to the list; the next left goes up a level.
            if (valueView) {
                valueView = false;
                return 1;
            }
            return enterNode(current->parentNode());
        case treeEditKey::right:
            return rightKey();
        case treeEditKey::escape: {
            const bool wasValueView = valueView;
            valueView = false;
            // At the top level enterNode answers 0, so closing the value view must count as a
            // change by itself.
            return enterNode(root) != 0 || wasValueView ? 1 : 0;
        }
        case treeEditKey::selectKey: {
            treeItem* child = current->selectedChild();
            // Editing starts only from the value view of an editable item; select does nothing in
            // the list.
            if (!valueView || !child || child->type() != treeItemType::editable || !cfg) return 0;
            std::vector<char*> body;
            // The control receives the screen's own body lines and draws into them, which is why
            // updateDisplay leaves the body alone while editing.
            for (int k = 0; k < bodyLineCount(); ++k) body.push_back(bodyLine(k));
            if (edit.open(*cfg, *child, body, width, confirm, errLog) != editControl::editing) return 0;
            mode_ = editorMode::editing;
            markAllChanged();
            return 1;
        }
        default:
            return 0;
    }
}

// Chooses between three outcomes: an action is left pending while the list stays up, a screen or a
// list with visible children is entered, and anything else opens the value view.
int treeEditor::rightKey() {
    treeItem* child = current->selectedChild();
    if (!child || child == current) return 0;
    QM_TRACE(pTraceLevel, 1, "Item type = %i\n", child->type());
    const bool special = child->type() == treeItemType::special || child->type() == treeItemType::specialText;
    if (special) QM_TRACE(pTraceLevel, 1, "Item is 'tit_SPECIAL.  ID = %i\n", child->id());
    if (child->type() == treeItemType::special && isSpecialAction(child->id())) {
        pendingAction = child->id();
        QM_TRACE(pTraceLevel, 0, "SPECIAL ACTION is ---------   %i\n", pendingAction);
        return 1;
    }
    // The children are rebuilt only for a plain navigation node. One with no child visible at this
    // access level is not entered; its value view reads "(NO DATA)".
    if (child->isScreen() || (!special && !child->isData() && child->rebuildVisibleChildren(access_) > 0))
        return enterNode(child);
    valueView = true;
    return 1;
}

int treeEditor::editingKey(int32_t key) {
    markAllChanged();
    // Counted from the key that sends the save; keys while it is out change nothing.
    const data_itm_Base* item = edit.isSaving() ? nullptr : edit.node()->item();
    if (item) changesBeforeSave = item->itmChangeCount();
    const int answer = edit.processKey(key);
    // A client takes what the master had already sent before its change goes out: the
    // save's own change is one that comes after.
    if (item && answer == editControl::saving) changesBeforeSave = item->itmChangeCount();
    endEdit(answer);
    return 0;
}

// Called on every poll, because a save can finish without a key. While the answer is still saving
// nothing changes; once it ends, the screen is redrawn here, as no key does it.
void treeEditor::serviceSave() {
    if (mode_ != editorMode::editing || !edit.isSaving()) return;
    const int answer = edit.pollSave();
    if (answer == editControl::saving) return;
    endEdit(answer);
    updateDisplay();
}

// Returns to the list when an edit is over, whatever its outcome. An edit that goes on, or whose
// save is still out, is left untouched.
void treeEditor::endEdit(int answer) {
    if (answer == editControl::editing || answer == editControl::saving) return;
    mode_ = editorMode::navigation;
    markAllChanged();
    if (answer == editControl::saved || answer == editControl::cancelled) {
        const int32_t id = edit.node()->id();
        // A cancelled edit is listed as changed too, just like a saved one.
        addChangedItem(id);
        const data_itm_Base* item = edit.node()->item();
        // Only a save that moved the item's change count is noted: 7 before and 8 after adds the
        // ID, 7 and 7 does not.
        if (answer == editControl::saved && item && item->itmChangeCount() != changesBeforeSave)
            savedChanges.push_back(id);
        if (id == accessLevelItem && edit.node()->item()) {
            // A new access level takes effect at once in the list on the screen; other lists are
            // rebuilt when they are entered.
            access_ = edit.node()->item()->rawValue();
            current->rebuildVisibleChildren(access_);
        }
    }
    // The mode is already navigation here, so answering the report leads back to the list.
    if (!edit.reportTitle().empty()) showPopup(edit.reportTitle().c_str(), edit.reportText().c_str());
}

// Up and down step between sibling screens and right is ignored; every other key goes back to the
// parent list.
int treeEditor::statusScreenKey(int32_t key) {
    if (key == treeEditKey::up || key == treeEditKey::down)
        return enterNode(current->siblingScreen(key == treeEditKey::up ? -1 : 1));
    if (key == treeEditKey::right) return 0;
    return enterNode(current->parentNode());
}

int treeEditor::textScreenKey(int32_t key) {
    const int body = bodyLineCount();
    if (key == treeEditKey::down) {
        // Scrolls a row at a time while text remains below the window. With width 20, 3 body lines
        // and 100 characters, the offset goes 0, 20, 40 and stops, as 40 + 60 reaches the end.
        if (textScreenUsed > width && textScrollOffset + body * width < textScreenUsed) textScrollOffset += width;
    } else if (key == treeEditKey::up) {
        textScrollOffset = std::max(0, textScrollOffset - width);
    } else if (key != treeEditKey::right) {
        enterNode(current->parentNode());
    }
    return 1;
}

// ---- drawing -----------------------------------------------------------------------------

void treeEditor::serviceSoftwareUpdate() {
    // The update is serviced whatever screen is up; only the redraw depends on its own screen
    // being shown.
    if (update.service(cfg) && mode_ == editorMode::textScreen && current && current->id() == softwareUpdate::item)
        updateDisplay();
}

// Draws the current state into the lines without sending them; writeDisplay does that. A pending
// pop-up hides everything else, and in editing mode the control has already drawn its own lines.
void treeEditor::updateDisplay() {
    if (!current || lines.empty()) return;
    if (popup.pending) {
        drawPopup();
        return;
    }
    bool showEnd = false;
    if (mode_ != editorMode::textScreen) {
        update.leftScreen();
    } else if (current->id() == softwareUpdate::item) {
        // The step may ask for a confirmation. beginConfirmation then calls updateDisplay again,
        // which draws the pop-up, so the outer call must stop at answer 2 or it would draw over
        // it. The user's answer goes to the update and redraws once more.
        const int stepped = update.step(cfg, [this](const char* title, const char* text) {
            beginConfirmation(title, text, [this](int answer) {
                update.answer(answer);
                updateDisplay();
            });
        });
        if (stepped == 2) return;  // the confirmation is drawn
        showEnd = stepped == 1;
    }
    cursorRow_ = cursorColumn_ = -1;
    if (mode_ != editorMode::editing) drawHeader();
    switch (mode_) {
        case editorMode::navigation:
            if (valueView) drawValueView();
            else drawList();
            break;
        case editorMode::statusScreen:
            drawStatusScreen(current->id());
            // What was just drawn is no longer outstanding; bits of records that are not watched
            // are kept.
            dirtyBits &= ~watchedBits;
            markBody();
            break;
        case editorMode::textScreen:
            drawTextScreen(showEnd);
            break;
        case editorMode::editing:
            break;
    }
}

void treeEditor::drawPopup() {
    if (headerLines > 0) {
        char* header = lines[static_cast<size_t>(headerFooterTable[0])].data();
        menuLines::fill(header, width);
        menuLines::put(header, width, 0, std::string(20, '!'));
        const int length = static_cast<int>(popup.title.size());
        // Centres the title on 20 columns over the exclamation marks: 6 characters start at column
        // 7. A title longer than 20 starts at column 0.
        menuLines::put(header, width, std::max(0, 10 - length / 2), popup.title);
        somethingChanged(headerFooterTable[0], 0);
    }
    size_t from = 0;
    for (int k = 0; k < std::min(3, bodyLineCount()); ++k) {
        menuLines::fill(bodyLine(k), width);
        if (from <= popup.text.size()) {
            // Each newline starts a new body line, up to three. "Save?\nYes" gives "Save?" from 0
            // to 5 and "Yes" from 6 to 9; the position is then 10, past the size of 9, so the
            // third line stays blank.
            const size_t end = std::min(popup.text.find('\n', from), popup.text.size());
            menuLines::put(bodyLine(k), width, 0, popup.text.substr(from, end - from));
            from = end + 1;
        }
        somethingChanged(bodyTable[static_cast<size_t>(k)], 0);
    }
}

// Skipped before a tree exists and while a pop-up or an edit is up; the stored call sign and band
// appear the next time the header is drawn.
void treeEditor::redrawHeader() {
    if (current && !lines.empty() && !popup.pending && mode_ != editorMode::editing) drawHeader();
}

void treeEditor::drawHeader() {
    // Without a header the first entry of the table would be a footer line, or there would be
    // none.
    if (headerLines == 0) return;
    const int line = headerFooterTable[0];
    char* header = lines[static_cast<size_t>(line)].data();
    menuLines::fill(header, width);
    menuLines::put(header, width, width - 2, amFlag ? "AM" : "FM");
    somethingChanged(line, 0);
    if (current->parentNode()) menuLines::put(header, width, 0, current->shortLabel());
    if (current == root) {
        menuLines::put(header, width, 0, "MAIN MENU ");
        // On 20 columns the call sign takes 13 to 16, the dash 17 and the band 18 and 19, so they
        // read as one, such as "WXYZ-FM".
        menuLines::put(header, width, width - 7, std::string(callSign) + "-");
    }
}

void treeEditor::drawList() {
    const int body = bodyLineCount();
    // The window is adjusted to the body's height before its top is read below.
    current->keepWindow(body);
    const std::vector<treeItem*>& shown = current->visible();
    const int top = current->topIndex();
    const editorGlyphs& shownGlyphs = publishedGlyphs();
    // As wide as the selection marker, so that labels line up whether selected or not.
    const std::string gap(selectionMarker.size(), ' ');
    for (int k = 0; k < body; ++k) {
        char* line = bodyLine(k);
        menuLines::fill(line, width);
        const int index = top + k;
        if (top >= 0 && index < static_cast<int>(shown.size())) {
            const std::string& label = shown[static_cast<size_t>(index)]->longLabel();
            if (index == current->selectedIndex()) {
                menuLines::put(line, width, 0, "-" + selectionMarker + label);
            } else {
                char first = ' ';
                // The arrows stand only on the outer rows. With seven entries, three rows and top
                // 2, entry 2 carries the upper arrow and entry 4 the lower one, unless that row is
                // the selected one, which starts with a dash.
                if (k == 0 && top > 0) first = shownGlyphs.moreAbove;
                else if (k == body - 1 && index < current->lastIndex()) first = shownGlyphs.moreBelow;
                menuLines::put(line, width, 0, first + gap + label);
            }
        }
    }
    markBody();
}

// The date and time item is formatted on its own, a lookup item shows its text without a unit, and
// the rest show the configured text followed by the unit. A node has an item only if cfg supplied
// it, so cfg is not null past the first check.
std::string treeEditor::valueText(const treeItem& node) const {
    data_itm_Base* item = node.item();
    if (!item) return "(NO DATA)";
    char text[editControl::maxStringLength + 64] = {};
    if (item->itmDataType() == cfgType::dateTimeItem) {
        formatDateTime(text, -1);
        return text;
    }
    if (node.lookupCount() > 0) return item->lookupText();
    cfg->getItemText(node.id(), text, sizeof text);
    return std::string(text) + (node.unitText() ? node.unitText() : "");
}

void treeEditor::drawValueView() {
    const int body = bodyLineCount();
    const treeItem* child = current->selectedChild();
    const editorGlyphs& shownGlyphs = publishedGlyphs();
    for (int k = 0; k < body; ++k) menuLines::fill(bodyLine(k), width, k == 0 ? fillChar : ' ');
    if (child && body > 0) {
        menuLines::putCentred(bodyLine(0), width, 1, child->longLabel());
        if (current->previousDataChild() >= 0) bodyLine(0)[0] = shownGlyphs.up;
        if (body > 1) menuLines::putCentred(bodyLine(1), width, 1, valueText(*child));
        if (body > 2 && current->nextDataChild() >= 0) bodyLine(2)[0] = shownGlyphs.down;
        // The hint goes on the last body line from column 1, so on a three-line body it shares
        // that line with the down arrow in column 0.
        if (child->type() == treeItemType::editable) menuLines::put(bodyLine(body - 1), width, 1, editHint);
    }
    markAllChanged();
}

void treeEditor::drawTextScreen(bool showEnd) {
    char text[textScreenSize] = {};
    const int length = textScreenText(current->id(), text, textScreenSize);
    // Every row the text makes (each takes at least one of its characters); of more than
    // the screen keeps, the oldest give way, so that the end of a long output, such as how
    // the update's script ended, is always there to show.
    std::vector<char> allRows(static_cast<size_t>(length + 1) * static_cast<size_t>(width) + 1);
    const int made = wrapToRows(text, allRows.data(), length + 1, width);
    const int rows = std::min(made, (textScreenSize - 1) / width);
    // With 30 rows made and room for 25, rows 5 to 29 are copied. Whatever an earlier text left
    // beyond them is not read, because drawing stops at textScreenUsed.
    std::copy_n(allRows.data() + (made - rows) * width, rows * width, textScreen.data());
    textScreenUsed = rows * width;
    // Shows the last full window: 200 characters, width 20 and 3 body lines give offset 140. A
    // text shorter than the body starts at 0.
    if (showEnd) textScrollOffset = std::max(0, textScreenUsed - bodyLineCount() * width);
    // The text may have shrunk since the last drawing; an offset beyond its end goes back to the
    // start.
    if (textScrollOffset >= textScreenUsed) textScrollOffset = 0;
    for (int k = 0; k < bodyLineCount(); ++k) {
        char* line = bodyLine(k);
        menuLines::fill(line, width);
        const int at = textScrollOffset + k * width;
        // Rows follow each other without a terminator, so each is cut out by its length.
        if (at < textScreenUsed)
            menuLines::put(line, width, 0, std::string(textScreen.data() + at, static_cast<size_t>(width)));
    }
    markAllChanged();
}
