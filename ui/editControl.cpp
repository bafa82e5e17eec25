// The edit control: drawing, the keys of its three kinds and the commit.
#include "ui/editControl.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "config/cfgValueCheck.h"
#include "config/data_itm_Base.h"
#include "config/generic_cfg.h"
#include "services/dateTime.h"
#include "services/errTrcLog.h"
#include "ui/editorGlyphs.h"
#include "ui/menuLines.h"
#include "ui/textCells.h"
#include "ui/treeEditKey.h"
#include "ui/treeItem.h"

namespace {

constexpr int valueTextSize = editControl::maxStringLength + 64;

int textLength(const std::string& text) { return static_cast<int>(text.size()); }

// The pop-up's lines for a refused value: what the item takes, in lines of the panel's 20
// characters.
std::string refusalLines(const std::string& takes) {
    constexpr size_t lineWidth = 20;
    std::string text = "The item takes:\n";
    for (size_t at = 0, lines = 0; at < takes.size() && lines < 2; at += lineWidth, ++lines)
        text += takes.substr(at, lineWidth) + "\n";
    return text;
}

// The type as the schedule's items show it, within the panel's 20 characters.
std::string typeShown(const generic_cfg& cfg, int32_t payloadItem, int32_t type) {
    constexpr size_t lineWidth = 20;
    const data_itm_Base* item = cfg.getItem(payloadItem);
    std::vector<cfgLookupEntry> types;
    if (item) item->itmLookupList(types);
    for (const cfgLookupEntry& entry : types)
        if (entry.value == type) return entry.text.substr(0, lineWidth);
    return std::to_string(type);
}

// Why the SIS schedule's rules hold another type in the saved payload, as the validation's
// passes recorded it, in lines of the panel's 20 characters.
std::string correctionNote(const generic_cfg& cfg, const sisSchedule::payloadChange& change) {
    if (change.steps.empty()) return "The exporter holds\nanother type\n";
    const sisSchedule::correction& first = change.steps.front();
    const sisSchedule::correction& last = change.steps.back();
    const bool alternative = first.why == sisSchedule::rule::alternative;
    const std::string block = alternative ? std::to_string(sisSchedule::blockOf(first.cause)) : "";
    if (last.why == sisSchedule::rule::notAllowed) {
        const std::string after =
            typeShown(cfg, sisSchedule::firstPayloadItem(sisSchedule::blockOf(last.item)), last.cause) + "\n";
        // Rewritten to the alternative of an earlier block's type, which the block's first
        // payload does not allow.
        if (alternative) return "Alternative of block\n" + block + " not allowed after\n" + after;
        return "Not allowed after\n" + after;
    }
    if (alternative) return "Alternative of the\none in block " + block + "\n";
    return "Not a type the\npayload takes\n";
}

// Why the saved payload holds another type, and which other blocks the rules changed: the
// value view shows the types after the pop-up.
std::string scheduleNote(const generic_cfg& cfg, int32_t saved,
                         const std::vector<sisSchedule::payloadChange>& changes) {
    constexpr size_t lineWidth = 20;
    std::string text;
    std::vector<int32_t> others;
    for (const sisSchedule::payloadChange& c : changes) {
        if (c.item == saved) {
            text = correctionNote(cfg, c);
            continue;
        }
        const int32_t block = sisSchedule::blockOf(c.item);
        if (others.empty() || others.back() != block) others.push_back(block);
    }
    if (others.empty()) return text;
    std::string blocks = text.empty() ? "Stored; the rules\nalso changed\n" : "Also ";
    blocks += others.size() == 1 ? "block" : "blocks";
    // The line ends with "+" where more blocks than it holds were changed.
    const size_t lineStart = blocks.rfind('\n') == std::string::npos ? 0 : blocks.rfind('\n') + 1;
    for (const int32_t block : others) {
        const std::string more = " " + std::to_string(block);
        if (blocks.size() - lineStart + more.size() >= lineWidth) {
            blocks += "+";
            break;
        }
        blocks += more;
    }
    return text + blocks;
}

std::string printedInt(int32_t value) {
    char text[16];
    snprintf(text, sizeof text, "%i", value);
    return text;
}

std::string joined(const std::vector<std::string>& characters) {
    std::string text;
    for (const std::string& character : characters) text += character;
    return text;
}

// The text without trailing blanks; its first character always stays.
std::string withoutTrailingBlanks(const std::string& text) {
    const size_t end = text.find_last_not_of(' ');
    return text.substr(0, end == std::string::npos ? 1 : end + 1);
}

// The value as the entry shows it first.
std::string entryText(generic_cfg& config, const data_itm_Base& item) {
    const int32_t id = item.itmId();
    char text[valueTextSize] = {};
    switch (item.itmDataType()) {
        case cfgType::ipItem: {
            ip_addr_s ip{};
            config.getIpValue(id, &ip);
            snprintf(text, sizeof text, "%03i.%03i.%03i.%03i", ip.addr[0], ip.addr[1], ip.addr[2], ip.addr[3]);
            break;
        }
        case cfgType::macItem: {
            mac_addr_s mac{};
            config.getMacValue(id, &mac);
            snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac.addr[0], mac.addr[1], mac.addr[2],
                     mac.addr[3], mac.addr[4], mac.addr[5]);
            break;
        }
        case cfgType::dateTimeItem:
            formatDateTime(text, -1);
            break;
        default:
            config.getItemText(id, text, sizeof text);
    }
    return text;
}

// Control characters and bytes above 0x7f show as nothing the operator typed, on the
// terminal (whose form reads bytes) as on the panel (whose character set has glyphs of its
// own there).
bool shownAsTyped(unsigned char c) { return c >= ' ' && c <= '~'; }

// The prefix of the previous value for the room left beside it, and the entry's
// prefix of the same width.
const char* previousPrefix(int room) {
    if (room >= 6) return " Prev:";
    if (room == 5) return "Prev:";
    if (room >= 3) return "P:";
    return "";
}
const char* entryPrefix(int previousLength) {
    if (previousLength >= 6) return "  New:";
    if (previousLength == 5) return " New:";
    if (previousLength >= 2) return "N:";
    return "";
}

}  // namespace

int editControl::open(generic_cfg& cfg, treeItem& node, const std::vector<char*>& bodyLines, int width,
                      const confirmLook& look, ErrTrcLog* log) {
    data_itm_Base* item = node.item();
    if (!item) return refused;
    config = &cfg;
    node_ = &node;
    look_ = look;
    saving_ = false;
    report("", "");
    lines = bodyLines;
    width_ = width;
    confirmationPending = false;
    savedLines.clear();
    cursor = 0;
    cursorAt = 0;
    charIndex = -1;
    freeText = false;
    windowStart = 0;
    insertDelete = true;
    keyRefusalShown = false;

    choices.clear();
    const int current = item->itmChoiceList(choices);
    if (!choices.empty()) {
        if (current < 0) {
            reportError(log, 4, 21004, "treeEdit", "editControlInit", __LINE__,
                        "Current value not in list of choices for item");
            open_ = false;
            return refused;
        }
        kind_ = kind::choiceList;
        choiceSelected = current;
        choiceTop = 0;
    } else {
        kind_ = kind::characterEntry;
    }
    // One row at least, whatever the geometry: the list follows the title line.
    choiceRows = std::max(1, static_cast<int>(lines.size()) - 1);
    dataType = item->itmDataType();
    minimum = item->itmMinLimit();
    maximum = item->itmMaxLimit();
    open_ = true;
    if (kind_ == kind::choiceList) {
        choiceTop = windowTop(choiceSelected, choiceTop, choiceCount() - 1, choiceRows);
        redraw();
        return editing;
    }

    std::vector<std::string> value = textCells::characters(entryText(cfg, *item));
    // A text is edited at the item's maximum length, blanks after its end.
    const int textMaximum = std::clamp(static_cast<int>(maximum), 0, maxStringLength);
    if (dataType == cfgType::stringItem) value.resize(static_cast<size_t>(textMaximum), " ");
    const std::string shown = withoutTrailingBlanks(joined(value));
    const char* previous = previousPrefix(width_ - textCells::cellCount(shown));
    previousText = previous + shown + (node.unitText() ? node.unitText() : "");
    prefix = entryPrefix(static_cast<int>(std::char_traits<char>::length(previous)));
    prefixLength = textLength(prefix);
    size = width_ - prefixLength - 1;
    std::string charSet;
    switch (dataType) {
        case cfgType::intItem:
            charSet = minimum < 0 ? "0123456789-" : "0123456789";
            size = std::min(size, textLength(printedInt(static_cast<int32_t>(maximum))));
            if (maximum - minimum < 25) {
                kind_ = kind::numberSpin;
                size += 5;
                spinValue = item->rawValue();
            }
            break;
        case cfgType::floatItem: {
            charSet = "0123456789.-+";
            char text[64];
            snprintf(text, sizeof text, "%f", static_cast<double>(maximum));
            size = std::min(size, textLength(text) + 3);
            break;
        }
        case cfgType::boolItem:
            charSet = "01";
            size = 0;
            break;
        case cfgType::ipItem:
            charSet = "0123456789";
            insertDelete = false;
            size = std::min(size, 14);
            break;
        case cfgType::macItem:
            charSet = "0123456789ABCDEF";
            insertDelete = false;
            size = std::min(size, 16);
            break;
        case cfgType::stringItem:
            size = std::min(size, static_cast<int>(maximum) - 1);
            charSet = item->itmValidChars() ? item->itmValidChars() : defaultStringSet;
            freeText = !item->itmValidChars();
            break;
        case cfgType::dayTimeItem:
        case cfgType::dateTimeItem:
            charSet = "0123456789";
            insertDelete = false;
            size = std::min(size, 18);
            break;
        default:
            charSet = item->itmValidChars() ? item->itmValidChars() : defaultStringSet;
    }
    if (charSet.empty()) charSet = defaultStringSet;
    setCharacters = textCells::characters(charSet);
    size = std::max(size, 0);
    // Only a text runs beyond the field; any other value is as long as the field.
    edited = value;
    edited.resize(static_cast<size_t>(dataType == cfgType::stringItem ? std::max(size + 1, textMaximum) : size + 1),
                  " ");
    redraw();
    processKey(treeEditKey::initEntry);
    return editing;
}

bool editControl::entryCursorShown() const {
    return open_ && kind_ != kind::choiceList && !confirmationPending &&
           static_cast<int>(lines.size()) > entryLine;
}

void editControl::setLine(int index, const std::string& text) {
    if (index < 0 || index >= static_cast<int>(lines.size())) return;
    menuLines::fill(lines[static_cast<size_t>(index)], width_);
    menuLines::put(lines[static_cast<size_t>(index)], width_, 0, text);
}

void editControl::saveLine(int index) {
    if (index < 0 || index >= static_cast<int>(lines.size())) return;
    if (static_cast<int>(savedLines.size()) >= maxSavedLines) return;
    for (const savedLine& kept : savedLines)
        if (kept.index == index) return;
    savedLines.push_back({index, lines[static_cast<size_t>(index)]});
}

void editControl::restoreLines() {
    for (const savedLine& kept : savedLines) setLine(kept.index, kept.text);
    savedLines.clear();
}

void editControl::drawTitle() {
    const std::string& longLabel = node_->longLabel();
    const std::string& label = textLength(longLabel) <= width_ ? longLabel : node_->shortLabel();
    const int start = std::max(0, (width_ - textLength(label)) / 2);
    const int stars = std::clamp(start - 1, 0, 3);
    std::string title(static_cast<size_t>(start - (stars > 0 ? stars + 1 : 0)), ' ');
    title += std::string(static_cast<size_t>(stars), '*') + (stars > 0 ? " " : "") + label;
    if (stars > 0) title += " " + std::string(static_cast<size_t>(stars), '*');
    setLine(titleLine, title);
}

void editControl::redraw() {
    if (saving_) {
        drawSaving();
        return;
    }
    if (!open_) return;
    for (char* line : lines) menuLines::fill(line, width_);
    drawTitle();
    keyRefusalShown = false;
    if (kind_ == kind::choiceList) {
        drawChoices();
    } else {
        setLine(previousLine, previousText);
        drawEntry();
    }
    if (confirmationPending) drawConfirmation();
}

// The field is the window of the edited value at the cursor: the whole characters from the
// window's start that fit in it, as the device shows each in its cells, blanks after them.
void editControl::drawEntry() {
    field.clear();
    int cells = 0;
    for (size_t k = static_cast<size_t>(windowStart); k < edited.size(); ++k) {
        const int more = textCells::cellsOf(edited[k]);
        if (cells + more > size + 1) break;
        field += textCells::shown(edited[k]);
        cells += more;
    }
    field.append(static_cast<size_t>(size + 1 - cells), ' ');
    setLine(entryLine, prefix + field);
}

void editControl::drawChoiceRow(int line, int choice) {
    if (choice < 0 || choice >= choiceCount()) {
        setLine(line, "");
        return;
    }
    const std::string text = choices[static_cast<size_t>(choice)].text.substr(
        0, static_cast<size_t>(std::max(0, width_ - 2)));
    if (choice != choiceSelected) {
        setLine(line, "  " + text);
        return;
    }
    const int marks = std::clamp(width_ - 3 - textLength(text), 0, 3);
    setLine(line, ">>" + text + " " + std::string(static_cast<size_t>(marks), '<'));
}

void editControl::drawChoices() {
    for (int row = 0; row < choiceRows; ++row) drawChoiceRow(row + 1, choiceTop + row);
}

int editControl::processKey(int32_t key) {
    if (saving_) return saving;
    if (!open_) return cancelled;
    if (keyRefusalShown) {
        keyRefusalShown = false;
        drawTitle();
    }
    if (confirmationPending) return confirmationKey(key);
    if (key == treeEditKey::selectKey || key == treeEditKey::escape) {
        openConfirmation();
        return editing;
    }
    if (key == treeEditKey::restoreLines) {
        restoreLines();
        return editing;
    }
    switch (kind_) {
        case kind::choiceList:
            choiceKey(key);
            break;
        case kind::numberSpin:
            spinKey(key);
            break;
        case kind::characterEntry:
            entryKey(key);
            break;
    }
    return editing;
}

void editControl::openConfirmation() {
    confirmationPending = true;
    for (const int line : {0, 1}) saveLine(line);
    if (kind_ == kind::choiceList) saveLine(2);
    drawConfirmation();
}

void editControl::drawConfirmation() {
    char text[80];
    if (look_.saveGlyph || look_.cancelGlyph)
        snprintf(text, sizeof text, "  %c=Save  %c=Cancel ", look_.saveGlyph, look_.cancelGlyph);
    else
        snprintf(text, sizeof text, "%s=Save %s=Quit ", look_.saveKeyName, look_.quitKeyName);
    setLine(0, text);
    snprintf(text, sizeof text, "'%c'=continue editing", publishedGlyphs().right);
    setLine(1, text);
    if (kind_ == kind::choiceList) drawChoiceRow(2, choiceSelected);
}

int editControl::confirmationKey(int32_t key) {
    switch (key) {
        case treeEditKey::selectKey:
            open_ = false;
            return commit();
        case treeEditKey::escape:
            open_ = false;
            return cancelled;
        case treeEditKey::right:
            confirmationPending = false;
            restoreLines();
            return editing;
        default:
            return editing;
    }
}

void editControl::choiceKey(int32_t key) {
    int target = choiceSelected;
    if (key == treeEditKey::up || key == treeEditKey::right) target = std::max(0, choiceSelected - 1);
    if (key == treeEditKey::down || key == treeEditKey::left) target = std::min(choiceCount() - 1, choiceSelected + 1);
    if (target == choiceSelected) return;
    choiceSelected = target;
    choiceTop = windowTop(choiceSelected, choiceTop, choiceCount() - 1, choiceRows);
    drawChoices();
}

void editControl::spinKey(int32_t key) {
    int64_t value = spinValue;
    if (key == treeEditKey::up || key == treeEditKey::right) ++value;
    else if (key == treeEditKey::down || key == treeEditKey::left) --value;
    else return;
    const auto lowest = static_cast<int64_t>(minimum);
    const auto highest = static_cast<int64_t>(maximum);
    spinValue = static_cast<int32_t>(std::clamp(value, lowest, std::max(lowest, highest)));
    edited.assign(edited.size(), " ");
    const std::string text = printedInt(spinValue) + "    ";
    for (size_t k = 0; k < std::min(text.size(), edited.size()); ++k) edited[k] = std::string(1, text[k]);
    drawEntry();
}

int editControl::setIndexOf(const std::string& character) const {
    const auto found = std::find(setCharacters.begin(), setCharacters.end(), character);
    return found == setCharacters.end() ? -1 : static_cast<int>(found - setCharacters.begin());
}

bool editControl::isSeparator(const std::string& character) const {
    // A character beyond ASCII is no digit of any kind.
    const auto byte = static_cast<unsigned char>(character.size() == 1 ? character[0] : 0);
    if (dataType == cfgType::ipItem || dataType == cfgType::dateTimeItem || dataType == cfgType::dayTimeItem)
        return !std::isdigit(byte);
    if (dataType == cfgType::macItem) return !std::isxdigit(byte);
    return false;
}

int editControl::cellsBetween(int from, int to) const {
    int cells = 0;
    for (int k = from; k < to; ++k) cells += textCells::cellsOf(edited[static_cast<size_t>(k)]);
    return cells;
}

// The window moves only as far as it must to hold the cursor's character whole; the cursor
// stands at that character's first cell.
void editControl::followCursor() {
    windowStart = std::min(windowStart, cursorAt);
    while (windowStart < cursorAt && cellsBetween(windowStart, cursorAt + 1) > size + 1) ++windowStart;
    cursor = cellsBetween(windowStart, cursorAt);
}

// One character along the value, as far as it runs; past the field's edge the window
// follows the cursor.
void editControl::stepCursor(int step) {
    cursorAt = std::clamp(cursorAt + step, 0, static_cast<int>(edited.size()) - 1);
    followCursor();
}

void editControl::moveCursor(int step) {
    stepCursor(step);
    if (isSeparator(here())) stepCursor(step);
}

void editControl::stepCharacter(int steps) {
    const int count = static_cast<int>(setCharacters.size());
    if (charIndex < 0) charIndex = steps > 0 ? (steps - 1) % count : count - 1;
    else charIndex = ((charIndex + steps) % count + count) % count;
    here() = setCharacters[static_cast<size_t>(charIndex)];
}

// The form of a typed byte that the field takes: the byte, or its other case where the set
// has only that; a free text also takes every other character the menu can show.
bool editControl::takesTyped(unsigned char typed, std::string* taken) const {
    for (const int form : {static_cast<int>(typed), std::toupper(typed), std::tolower(typed)}) {
        if (setIndexOf(std::string(1, static_cast<char>(form))) >= 0) {
            *taken = std::string(1, static_cast<char>(form));
            return true;
        }
    }
    if (!freeText || !shownAsTyped(typed)) return false;
    *taken = std::string(1, static_cast<char>(typed));
    return true;
}

bool editControl::holds(const std::string& character) const { return freeText || setIndexOf(character) >= 0; }

void editControl::showRefusedKey(unsigned char typed) {
    char text[32];
    if (shownAsTyped(typed)) snprintf(text, sizeof text, "'%c' not taken", typed);
    else snprintf(text, sizeof text, "0x%02X not taken", typed);
    setLine(titleLine, text);
    keyRefusalShown = true;
}

// A position whose character the item does not hold stays blank at the end of the text and
// takes the set's first character inside it.
void editControl::settleCursor() {
    if (!holds(here())) {
        const auto rest = edited.begin() + cursorAt;
        if (std::all_of(rest, edited.end(), [](const std::string& c) { return c == " "; })) {
            here() = " ";
            if (setIndexOf(" ") < 0 && cursorAt > 0 && setIndexOf(edited[static_cast<size_t>(cursorAt - 1)]) < 0)
                stepCursor(-1);
        } else {
            here() = setCharacters[0];
        }
    }
    charIndex = setIndexOf(here());
}

void editControl::showHelp() {
    const editorGlyphs& glyphs = publishedGlyphs();
    char text[80];
    for (const int line : {0, 1}) saveLine(line);
    snprintf(text, sizeof text, " %c=x5 %c=bckspce ", glyphs.up, glyphs.down);
    setLine(0, text);
    snprintf(text, sizeof text, " %c=delete %c=insert ", glyphs.left, glyphs.right);
    setLine(1, text);
}

// The keys act on the whole value at the cursor's place, whatever of it the field shows,
// a whole character at a time: insert and delete move all that follows, and insert drops
// the value's last character, which is not a blank only where the text is at its maximum
// length.
void editControl::entryKey(int32_t key) {
    const auto place = edited.begin() + cursorAt;
    bool settle = true;
    switch (key) {
        case treeEditKey::initEntry:
            charIndex = setIndexOf(here());
            return;
        case treeEditKey::up:
            stepCharacter(1);
            break;
        case treeEditKey::down:
            stepCharacter(-1);
            break;
        case treeEditKey::fiveForward:
            stepCharacter(5);
            settle = false;
            break;
        case treeEditKey::left:
            moveCursor(-1);
            break;
        case treeEditKey::right:
            moveCursor(1);
            break;
        case treeEditKey::heldBackspace:
        case treeEditKey::backspace:
            if (!insertDelete || cursorAt == 0) return;
            edited.erase(place - 1);
            edited.push_back(" ");
            stepCursor(-1);
            settle = false;
            break;
        case treeEditKey::heldDelete:
        case treeEditKey::deleteKey:
            if (!insertDelete) return;
            edited.erase(place);
            edited.push_back(" ");
            break;
        case treeEditKey::heldInsert:
        case treeEditKey::insertKey:
            if (!insertDelete || cursorAt + 1 >= static_cast<int>(edited.size())) return;
            edited.insert(place, " ");
            edited.pop_back();
            break;
        case treeEditKey::cancelPressed:
            showHelp();
            return;
        default: {
            if (key < 0 || key > treeEditKey::lastTypedByte) return;
            std::string taken;
            if (!takesTyped(static_cast<unsigned char>(key), &taken)) {
                showRefusedKey(static_cast<unsigned char>(key));
                return;
            }
            here() = taken;
            moveCursor(1);
        }
    }
    if (settle) settleCursor();
    else charIndex = setIndexOf(here());
    // A character of another width may have come into the window.
    followCursor();
    drawEntry();
}

int editControl::commit() {
    data_itm_Base* item = node_->item();
    std::string text;
    if (kind_ == kind::choiceList) text = printedInt(choices[static_cast<size_t>(choiceSelected)].value);
    else if (kind_ == kind::numberSpin) text = printedInt(spinValue);
    else text = withoutTrailingBlanks(joined(edited));

    if (dataType == cfgType::dateTimeItem) return commitDate(text);
    if (dataType == cfgType::stringItem) {
        const std::string whole = joined(edited);
        const size_t end = whole.find_last_not_of(' ');
        text = end == std::string::npos ? "  " : whole.substr(0, end + 1);
    }
    if (text.empty()) return saved;
    // What the item would clamp, cut, replace or read only in part is not sent.
    const std::string refusal = cfgValueRefusal(*item, text.c_str());
    if (!refusal.empty()) return notStored(refusalLines(refusal));
    askedSchedule_ = sisSchedule::askedSchedule(*config, item->itmId(), text.c_str());
    // The item shows a new value only once the master has given it back: what this control
    // sent is not stored until then.
    const cfgChangeOutcome sent =
        change_.send(*config, item->itmId(), text.c_str(), askedSchedule_ ? sisSchedule::itemIdList() : "");
    if (sent == cfgChangeOutcome::notSent) return notStored("The change could\nnot be sent to the\nexporter.");
    if (sent != cfgChangeOutcome::waiting) return endSave(sent);
    saving_ = true;
    drawSaving();
    return saving;
}

int editControl::pollSave() {
    if (!saving_) return editing;
    const cfgChangeOutcome outcome = change_.poll(*config);
    return outcome == cfgChangeOutcome::waiting ? saving : endSave(outcome);
}

int editControl::endSave(cfgChangeOutcome outcome) {
    saving_ = false;
    if (outcome == cfgChangeOutcome::unanswered) {
        report("!! Not Confirmed !!", "Sent; the exporter's\nconfiguration has\nnot answered yet.");
        return unconfirmed;
    }
    if (askedSchedule_) {
        const std::string note =
            scheduleNote(*config, node_->item()->itmId(),
                         sisSchedule::payloadChanges(*askedSchedule_, sisSchedule::readItems(*config)));
        if (!note.empty()) report("Schedule Corrected", note);
    }
    return saved;
}

// The entry as it went out, under the title.
void editControl::drawSaving() {
    for (char* line : lines) menuLines::fill(line, width_);
    savedLines.clear();
    drawTitle();
    setLine(previousLine, "Saving...");
    if (kind_ == kind::choiceList) drawChoiceRow(entryLine, choiceSelected);
    else drawEntry();
}

// The date and time set the system clock, not an item.
int editControl::commitDate(const std::string& text) {
    const int status = setSystemDate(text.c_str());
    if (status == -1) return notStored(refusalLines("a real date and time"));
    if (status != 0) return notStored("The clock was not\nset: date ended\nwith status " + std::to_string(status));
    return saved;
}

int editControl::notStored(const std::string& why) {
    report("!! Not Stored !!", why);
    return refused;
}

void editControl::report(const std::string& title, const std::string& text) {
    reportTitle_ = title;
    reportText_ = text;
}
