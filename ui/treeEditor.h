// The abstract menu editor: it owns the menu tree, a set of text lines that stand for the
// screen with a change mark per line, and the state machine that turns key codes into
// navigation, value editing, status screens and text screens. It never touches a device:
// the panel and terminal forms derive from it, write the marked lines and feed it keys.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "services/trace.h"
#include "ui/editControl.h"
#include "ui/editorGlyphs.h"
#include "ui/levelMeter.h"
#include "ui/menuLines.h"
#include "ui/softwareUpdate.h"
#include "ui/statusRows.h"
#include "ui/treeItem.h"
#include "ui/treeItemDef.h"

class ErrTrcLog;
class generic_cfg;

// The dirty and watched bit of each status record.
namespace statusBit {
constexpr uint32_t audioLevels = 0x1;
constexpr uint32_t ifBoard = 0x2;
constexpr uint32_t gps = 0x4;
constexpr uint32_t system = 0x8;
constexpr uint32_t audioStatus = 0x10;
constexpr uint32_t diversityDelay = 0x20;
constexpr uint32_t version = 0x40;
constexpr uint32_t statusText = 0x100;
}  // namespace statusBit

// Outside editing the mode is the current node's item type.
enum class editorMode : int32_t {
    navigation = 0,    // a menu: its list, or the value view of its data items
    editing = 1,       // the edit control has the keys
    statusScreen = 3,  // a live status screen
    textScreen = 4,    // a scrolling text
};

class treeEditor {
public:
    static constexpr int textScreenSize = 2048;
    static constexpr int32_t accessLevelItem = 15;  // the panel's access view level
    static constexpr int popupTitleMax = 19;
    static constexpr int popupTextMax = 62;
    using popupCallback = std::function<void(int answer)>;

    treeEditor();
    virtual ~treeEditor();
    treeEditor(const treeEditor&) = delete;
    treeEditor& operator=(const treeEditor&) = delete;

    // The forms build the tree through TreeEditInitBase; `unused` is ignored by both.
    virtual int TreeEditInit(generic_cfg* config, const treeItemDef* table, ErrTrcLog* log, int bodyLines,
                             int headerLines, int footerLines, int width, traceLevel* level, int unused,
                             int32_t access, const treeItemDef* secondTable) = 0;
    // Rebuilds the lines for the current state.
    virtual void updateDisplay();
    virtual void writeDisplay() = 0;
    // 1 when configuration items or a watched status record changed, 0 when idle, -2 when
    // the process is to stop.
    virtual int pollEditor() = 0;
    // True once the editor stopped because its display's link failed, not at a request.
    virtual bool displayLinkFailed() const { return false; }
    // Non-zero when the screen has to be rebuilt.
    virtual int processKey(int32_t key);
    // The panel's boot text and power-up state, its start-up log and its device set-up;
    // forms without a panel ignore them (initDisplayDevice gives 0).
    virtual void dispBootText(int /*row*/, const char* /*text*/, bool /*write*/) {}
    virtual void setLedPowerUpState(int /*statusRow*/, int /*unused*/, bool /*write*/) {}
    virtual void addToLogDisplay(const char*) {}
    virtual int initDisplayDevice(int /*rows*/, int /*columns*/, traceLevel* /*level*/, ErrTrcLog* /*log*/) {
        return 0;
    }
    virtual void setStatusLevel(int row, int level, bool flash) = 0;

    // Builds the tree from the table and, after its end row, the second table; sets up
    // the lines. 0, or 1 after the error that stopped the build (the nodes before it stay).
    int TreeEditInitBase(generic_cfg* config, const treeItemDef* table, ErrTrcLog* log, int bodyLines,
                         int headerLines, int footerLines, int width, traceLevel* level, int32_t access,
                         const treeItemDef* secondTable);

    // The configuration item ids changed through the menu or by the master.
    int changedItemCount() const { return static_cast<int>(changedItems.size()); }
    int32_t changedItemAt(int index) const;
    void clearChangedItems() {
        changedItems.clear();
        savedChanges.clear();
    }
    void addChangedItem(int32_t id) { changedItems.push_back(id); }
    // Whether a save made in this editor changed the item, the master's answer in hand,
    // since the changed items were last cleared: the unit's own change, not a value that
    // arrived from the master for another reason (a restart, a registration anew).
    bool changedBySave(int32_t id) const;
    // Moves the configuration's changed ids into the list; returns the list's length, one
    // more when a watched status record is dirty.
    int collectCfgChanges();
    // The pending action id (0 when none), cleared.
    int32_t takeSpecialAction();

    // Marks the line changed from the column on (21005 for a line outside the lines).
    void somethingChanged(int line, int column);
    void markAllChanged();
    int cursorRow() const;
    int cursorColumn() const;
    bool cursorVisible() const;

    void setEditorConfig(generic_cfg* config) { cfg = config; }
    // The band and the call sign of the main menu's header (the first four characters);
    // a change is drawn at once, without waiting for a key.
    void setAmBand(bool am);
    void setCallSign(const char* text);
    // Makes this editor's glyphs the ones all drawing uses.
    void publishGlyphs() const;

    // A pop-up takes over the screen until select or cancel answers it; the callback gets
    // 1 for select, 0 for cancel. Nothing happens while one is pending.
    void beginConfirmation(const char* title, const char* text, popupCallback callback);
    void showPopup(const char* title, const char* text);
    bool popupPending() const { return popup.pending; }

    // Status records, owned by the caller and read where they lie until the next setter
    // call; a null record is ignored. Each marks its screens dirty.
    void setAudioLevelsData(const uint8_t* record);
    void setIfBoardStatusData(const uint8_t* record);
    void setGpsStatusData(const uint8_t* record);
    void setSystemStatusData(const uint8_t* record);
    void setAudioStatusData(const uint8_t* record);
    void setDiversityDelayData(const uint8_t* record);
    void setVersionData(const uint8_t* record);
    void setStatusTextData(const uint8_t* record);
    // Drops the records of the bits (statusBit) that the editor holds: their screens show
    // no data (a status screen that shows is redrawn at once) until a setter hands a
    // record again.
    void dropStatusRecords(uint32_t bits);

    // Status screens the control unit also prints by name: three lines, each padded or cut
    // to the width.
    using screenText = std::array<std::string, 3>;
    screenText gpsStatusScreen(int lineWidth) const;
    screenText dateTimeScreen(int lineWidth) const;
    screenText ethStatusScreen(int port, int lineWidth) const;

    // Status rows 0-7; other rows are ignored.
    void setStatusLineLabel(int row, const char* label);
    // Ends the flashing of rows whose time is up; true while any row flashes.
    bool serviceDisplayTimers() { return rowSet.serviceTimers(); }
    const statusRows& statusRowSet() const { return rowSet; }
    // Whether the forms show the rows with their labels.
    void setShowStatusLabels(bool show) { showStatusLabels = show; }

    // The lines, for the forms: header lines, then body lines, then footer lines.
    int lineCount() const { return static_cast<int>(lines.size()); }
    int lineWidth() const { return width; }
    int bodyLineCount() const { return static_cast<int>(bodyTable.size()); }
    int headerLineCount() const { return headerLines; }
    const char* lineText(int line) const { return lines[static_cast<size_t>(line)].data(); }
    int lineMark(int line) const { return marks[static_cast<size_t>(line)]; }
    void clearLineMark(int line) { marks[static_cast<size_t>(line)] = -1; }
    bool anyLineChanged() const { return allLinesChanged; }
    void clearAnyLineChanged() { allLinesChanged = false; }

    // Steps the software update whatever screen shows, and redraws its screen when that
    // shows and the update's text changed; the forms call it on every poll.
    void serviceSoftwareUpdate();
    // Looks, without waiting, for the master's answer to a Save that waits for it, and ends
    // the edit once it came or the wait is over; the forms call it on every poll.
    void serviceSave();
    const softwareUpdate& softwareUpdateState() const { return update; }
    // Text screens are redrawn every 16th poll, so that they follow their text.
    bool refreshesPeriodically() const { return mode() == editorMode::textScreen; }
    // The status records whose screen is shown (statusBit).
    uint32_t watchedStatusBits() const { return watchedBits; }
    editorMode mode() const { return mode_; }
    int32_t accessLevel() const { return access_; }
    bool inValueView() const { return valueView; }
    treeItem* currentNode() const { return current; }
    treeItem* rootNode() const { return root; }
    const editControl& control() const { return edit; }
    int nodeCount() const { return static_cast<int>(nodes.size()); }

protected:
    // Writes the text of the text screen of the id; returns its length.
    virtual int textScreenText(int32_t id, char* text, int size);
    void startRowLevel(int row, int32_t level, bool flashForever) { rowSet.setLevel(row, level, flashForever); }
    // The editor's 1 s timer that redraws the status rows.
    cppTimer& statusRowTimer() { return rowSet.statusTimer; }

    // What the forms set before they publish or initialise.
    editorGlyphs glyphs;
    std::string editHint = " ('SELECT' to edit)";
    confirmLook confirm;
    char fillChar = '.';
    std::string selectionMarker = ">";
    levelMeter::barLook barLook;
    bool showStatusLabels = false;

private:
    using lineBuffer = std::array<char, menuLines::bufferSize>;

    void setUpLines(int bodyLines, int headerCount, int footerLines, int lineWidth);
    int addRow(const treeItemDef& row);
    int initError(const char* text, const treeItemDef& row) const;
    int enterNode(treeItem* node);
    int navigationKey(int32_t key);
    int rightKey();
    int editingKey(int32_t key);
    // The edit's end on the control's answer, when it is one.
    void endEdit(int answer);
    int statusScreenKey(int32_t key);
    int textScreenKey(int32_t key);
    void drawPopup();
    void drawHeader();
    // The header again, unless a pop-up or an edit holds it.
    void redrawHeader();
    void drawList();
    void drawValueView();
    // With showEnd the screen scrolls to the text's last rows.
    void drawTextScreen(bool showEnd = false);
    void drawStatusScreen(int32_t id);
    screenText statusScreen(int32_t id);
    screenText levelScreen(const uint8_t* record, size_t offset, levelMeter::accumulator& left,
                           levelMeter::accumulator& right) const;
    screenText ifInputsScreen() const;
    screenText ifOutputsScreen() const;
    screenText audioStatusScreen() const;
    screenText diversityDelayScreen() const;
    void setRecord(const uint8_t*& slot, const uint8_t* record, uint32_t bit, const char* trace);
    std::string valueText(const treeItem& node) const;
    char* bodyLine(int k) { return lines[static_cast<size_t>(bodyTable[static_cast<size_t>(k)])].data(); }
    void markBody();

    generic_cfg* cfg = nullptr;
    ErrTrcLog* errLog = nullptr;
    traceLevel ownTraceLevel{0};
    traceLevel* pTraceLevel = &ownTraceLevel;
    int32_t access_ = 0;
    editorMode mode_ = editorMode::navigation;
    std::vector<std::unique_ptr<treeItem>> nodes;
    std::map<int32_t, treeItem*> navigationById;
    treeItem* root = nullptr;
    treeItem* current = nullptr;
    bool valueView = false;
    int32_t pendingAction = 0;
    int cursorRow_ = -1;
    int cursorColumn_ = -1;
    std::vector<int32_t> changedItems;
    std::vector<int32_t> savedChanges;
    // The changes of the item in edit up to the moment its save went out.
    int32_t changesBeforeSave = 0;

    std::vector<lineBuffer> lines;
    std::vector<int> marks;
    std::vector<int> bodyTable;
    std::vector<int> headerFooterTable;
    int headerLines = 0;
    int width = 0;
    bool allLinesChanged = false;

    std::array<char, textScreenSize> textScreen{};
    int textScreenUsed = 0;
    int textScrollOffset = 0;

    uint32_t dirtyBits = 0;
    uint32_t watchedBits = 0;
    const uint8_t* audioLevels = nullptr;
    const uint8_t* ifBoardStatus = nullptr;
    const uint8_t* gpsStatus = nullptr;
    const uint8_t* systemStatus = nullptr;
    const uint8_t* audioStatus = nullptr;
    const uint8_t* diversityDelay = nullptr;
    const uint8_t* versionBlock = nullptr;
    const uint8_t* statusText = nullptr;
    // Analog left and right, digital left and right.
    std::array<levelMeter::accumulator, 4> levels{};
    statusRows rowSet;

    bool amFlag = false;
    char callSign[5] = "KQVR";

    struct {
        bool pending = false;
        std::string title;
        std::string text;
        popupCallback callback;
    } popup;

    editControl edit;
    softwareUpdate update;
};
