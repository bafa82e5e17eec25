// The editor's control for one value: a list of choices, a number spin or character
// entry, with its help lines, the Save/Cancel confirmation and the commit through the
// configuration client, confirmed by the master's answer (the date and time through the
// system clock instead). While the answer is awaited the control shows "Saving..." and
// takes no key; the editor polls it on every pass of the loop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/cfgConfirmedChange.h"
#include "config/cfgTypes.h"
#include "config/sisScheduleRules.h"

class ErrTrcLog;
class generic_cfg;
class treeItem;

// How the form shows the confirmation: glyphs when either is set, else the key names.
struct confirmLook {
    char saveGlyph = 28;
    char cancelGlyph = 'X';
    const char* saveKeyName = "Enter";
    const char* quitKeyName = "Esc";
};

class editControl {
public:
    enum class kind { choiceList = 0, numberSpin = 1, characterEntry = 2 };
    // Answers of open, processKey and pollSave.
    static constexpr int cancelled = 0;
    static constexpr int editing = 1;
    static constexpr int refused = 2;
    static constexpr int saved = 3;
    static constexpr int saving = 4;       // sent: the master's answer is awaited
    static constexpr int unconfirmed = 5;  // sent, but the master did not answer in time
    static constexpr int maxStringLength = 1024;
    static constexpr int maxSavedLines = 10;
    static constexpr const char* defaultStringSet =
        "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ -!0123456789.";

    // Opens the control for the node's item over the body lines (each a display line of
    // the width) and draws it. Returns editing, or refused when the current value is not
    // among the item's choices (21004).
    int open(generic_cfg& config, treeItem& node, const std::vector<char*>& bodyLines, int width,
             const confirmLook& look, ErrTrcLog* log);
    // One key; editing while the control stays open, else cancelled, saving once the
    // change went out, or refused when the value was not stored: the item would not hold it
    // as entered, the change could not be sent (nothing is stored then), or the system clock
    // was not set. A master's own configuration and the clock answer at once: saved.
    int processKey(int32_t key);
    // The awaited answer, without waiting: saving while it is awaited, then saved once the
    // master's value came back (after its reactions to the change), or unconfirmed when it
    // did not within the link's response wait.
    int pollSave();
    // The pop-up after a save: why it was not stored (refused), that it was sent but not
    // confirmed (unconfirmed), or what the SIS schedule's rules changed of a saved payload
    // and the other blocks (saved); an empty title when there is nothing to say.
    const std::string& reportTitle() const { return reportTitle_; }
    const std::string& reportText() const { return reportText_; }
    // Draws every line of the control again, after something else covered them.
    void redraw();

    bool isOpen() const { return open_; }
    bool isSaving() const { return saving_; }
    kind editKind() const { return kind_; }
    bool confirming() const { return confirmationPending; }
    const treeItem* node() const { return node_; }
    // The entry's cursor, for the forms: shown while a spin or an entry is edited on a
    // display that has the entry line.
    bool entryCursorShown() const;
    int entryColumn() const { return prefixLength + cursor; }
    // The entry field and the choice window, for tests and the fuzz target's checks.
    const std::string& entryField() const { return field; }
    int entryCursor() const { return cursor; }
    int entrySize() const { return size; }
    int selectedChoice() const { return choiceSelected; }
    int firstShownChoice() const { return choiceTop; }
    int choiceCount() const { return static_cast<int>(choices.size()); }

private:
    static constexpr int titleLine = 0;
    static constexpr int previousLine = 1;
    static constexpr int entryLine = 2;

    void setLine(int index, const std::string& text);
    void saveLine(int index);
    void restoreLines();
    void drawTitle();
    void drawEntry();
    void drawChoices();
    void drawChoiceRow(int line, int choice);
    void openConfirmation();
    void drawConfirmation();
    int confirmationKey(int32_t key);
    void choiceKey(int32_t key);
    void spinKey(int32_t key);
    void entryKey(int32_t key);
    void showHelp();
    bool takesTyped(unsigned char typed, std::string* taken) const;
    bool holds(const std::string& character) const;
    void showRefusedKey(unsigned char typed);
    void stepCharacter(int steps);
    std::string& here() { return edited[static_cast<size_t>(cursorAt)]; }  // the character at the cursor
    int cellsBetween(int from, int to) const;  // of the edited characters from `from` up to `to`
    void followCursor();
    void stepCursor(int step);
    void moveCursor(int step);
    bool isSeparator(const std::string& character) const;
    void settleCursor();
    int setIndexOf(const std::string& character) const;
    int commit();
    int commitDate(const std::string& text);
    int notStored(const std::string& why);  // refused, with the reason kept
    int endSave(cfgChangeOutcome outcome);
    void drawSaving();
    void report(const std::string& title, const std::string& text);

    bool open_ = false;
    generic_cfg* config = nullptr;
    treeItem* node_ = nullptr;
    confirmLook look_;
    kind kind_ = kind::characterEntry;
    bool confirmationPending = false;
    std::vector<char*> lines;
    int width_ = 0;
    float minimum = 0;
    float maximum = 0;
    int32_t dataType = 0;
    int32_t spinValue = 0;
    // The value's characters as edited: a text at the item's maximum length, any other value
    // as long as the field. The field, size + 1 cells, is its window from the character
    // windowStart on, drawn again after every key.
    std::vector<std::string> edited;
    int windowStart = 0;
    int cursorAt = 0;  // the character at the cursor
    std::string field;
    int size = 0;  // the cursor's last cell in the field
    int cursor = 0;  // the cursor's cell in the field
    std::string previousText;
    std::string prefix;
    int prefixLength = 0;
    std::vector<std::string> setCharacters;  // the characters the keys step through
    int charIndex = -1;
    // A text item without a set of its own: it holds characters beyond the set that the
    // keys step through, so typed ones are taken and none in its value is replaced.
    bool freeText = false;
    bool keyRefusalShown = false;  // on the title line until the next key
    bool insertDelete = true;
    std::vector<cfgLookupEntry> choices;
    int choiceSelected = 0;
    int choiceTop = 0;
    int choiceRows = 1;
    struct savedLine {
        int index;
        std::string text;
    };
    std::vector<savedLine> savedLines;
    bool saving_ = false;
    cfgConfirmedChange change_;
    // A SIS schedule payload's save: the schedule as asked, against which the master's
    // corrections show; none for any other save.
    std::optional<sisSchedule::items> askedSchedule_;
    std::string reportTitle_;
    std::string reportText_;
};
