// The front-panel form of the menu editor.
#include "ui/treeEditModule.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "services/errTrcLog.h"
#include "services/trace.h"
#include "ui/treeEditKey.h"

namespace {

// How long the log stays up once it may be left; scrolling and the show-log action start the time
// again.
constexpr float logSeconds = 1.0f;
constexpr float statusSeconds = 1.0f;
// The sixteenth poll in a row of counting asks for a redraw, even when no key or change came.
constexpr int textRefreshPolls = 16;
constexpr char bannerCharacter = static_cast<char>(220);

// The panel's events and the editor keys they become; 0 for none.
constexpr std::array<int32_t, 25> editorKeyOfEvent = {
    0,
    treeEditKey::up,
    treeEditKey::down,
    treeEditKey::left,
    treeEditKey::right,
    treeEditKey::selectKey,
    treeEditKey::cancelPressed,
    0,
    0,
    0,
    0,
    0,
    treeEditKey::escape,
    treeEditKey::fiveForward,
    treeEditKey::heldBackspace,
    treeEditKey::heldDelete,
    treeEditKey::heldInsert,
    treeEditKey::heldSelect,
    0,
    0,
    0,
    0,
    0,
    0,
    treeEditKey::restoreLines,
};

// Event 1 gives the up key and event 24 restoreLines; 25, a negative number or an unused slot
// gives 0, which pollEditor takes as no editor key.
int32_t editorKey(int event) {
    return event >= 0 && event < static_cast<int>(editorKeyOfEvent.size())
               ? editorKeyOfEvent[static_cast<size_t>(event)]
               : 0;
}

// LED colours by fault level: green, both elements, red; anything else red and flashing.
int ledColourOfLevel(int level) {
    switch (level) {
        case 0:
            return 2;
        case 1:
            return 3;
        // Level 2 lands here as well as the levels outside 0 to 2; setStatusLevel adds the
        // flashing for the latter.
        default:
            return 1;
    }
}

}  // namespace

// This moment is the zero of the times printed in the log entries.
treeEditorModule::treeEditorModule(const char* portPattern) : panel_(portPattern) {
    constructed_ = timeStampNow();
}

treeEditorModule::~treeEditorModule() = default;

int treeEditorModule::initDisplayDevice(int rows, int columns, traceLevel* level, ErrTrcLog* log) {
    displayRows_ = std::clamp(rows, 1, lcdPanel::rows);
    displayColumns_ = std::clamp(columns, 1, lcdPanel::columns);
    deviceInitialised_ = true;
    pollCount_ = 0;
    periodicRefresh_ = false;
    errLog_ = log;
    pTraceLevel_ = level ? level : &ownLevel_;
    if (panel_.lcdInit(pTraceLevel_, log) != 0) {
        QM_TRACE(pTraceLevel_, -1, "tem: Error(s) initializing LCD display module\n");
        addToLogDisplay("LCD Init Fail");
        return 1;
    }
    for (int led = 0; led < 4; ++led) panel_.setLedColour(led, 0, false);
    glyphs = editorGlyphs{};
    // The glyphs go out before the next log entry, because writeLog takes its scroll arrows from
    // the published set.
    publishGlyphs();
    addToLogDisplay("LCD UI Init");
    barLook.average = 0;
    barLook.span = 1;
    barLook.partialMarks = 6;
    // Gives the six partial marks the character codes 2 to 7.
    for (int i = 0; i < barLook.partialMarks; ++i) barLook.marks[static_cast<size_t>(i)] = static_cast<char>(2 + i);
    return 0;
}

// Brings the panel up if initDisplayDevice was not called before, then builds the tree. A panel
// failure returns before any tree exists; a tree failure still sets the hint and pop-up glyphs and
// lets the log be left.
int treeEditorModule::TreeEditInit(generic_cfg* config, const treeItemDef* table, ErrTrcLog* log, int bodyLines,
                                   int headerCount, int footerLines, int lineWidthWanted, traceLevel* level, int,
                                   int32_t access, const treeItemDef* secondTable) {
    errLog_ = log;
    pTraceLevel_ = level ? level : &ownLevel_;
    QM_TRACE(pTraceLevel_, 2, "tem: Derived class (treeEditorModule) called\n");
    if (!deviceInitialised_) {
        // The panel needs a row for each line of the form: 1 header, 3 body and 0 footer lines ask
        // for 4 rows.
        const int result = initDisplayDevice(bodyLines + headerCount + footerLines, lineWidthWanted, level, log);
        if (result != 0) return result;
    }
    addToLogDisplay("Tree Edit Init");
    selectionMarker = "\x10";
    const int result =
        TreeEditInitBase(config, table, log, bodyLines, headerCount, footerLines, lineWidthWanted, level, access,
                         secondTable);
    if (result == 0) {
        tmrStart(&logTimer_, logSeconds);
        updateDisplay();
        // The log is normally still up at this point, so this writes the log; the tree's lines,
        // drawn just before, are sent once log mode ends.
        writeDisplay();
        panelReady_ = true;
        fillChar = static_cast<char>(148);
    }
    editHint = " Press \x02 to EDIT";
    confirm.saveGlyph = 2;
    confirm.cancelGlyph = 1;
    // Until this is set, neither a key nor the timer can end the log.
    logMayBeLeft_ = true;
    addToLogDisplay("Tree Init Done");
    tmrRestart(&logTimer_);
    return result;
}

// Runs one round: background work of the update and a running save, then the panel's events until
// none is left, then configuration changes, and last the redraw and the write. Keys come before
// the write, so their effect shows in the same round.
int treeEditorModule::pollEditor() {
    serviceSoftwareUpdate();
    serviceSave();
    // Polls are counted only while the screen asks for periodic refreshes, because the second
    // condition is not evaluated otherwise.
    if (refreshesPeriodically() && ++pollCount_ >= textRefreshPolls) {
        pollCount_ = 0;
        periodicRefresh_ = true;
    }
    bool key = false;
    if (panel_.takeReconnection()) {
        // A panel found again after a hang-up knows nothing of the screen.
        markAllChanged();
        ownsPanel_ = true;
    }
    for (int event = panel_.serviceLcd(); event != lcdEvent::none; event = panel_.serviceLcd()) {
        // A closing settings screen leaves its text up until the next key.
        if (event == lcdEvent::screenClosed) continue;
        ownsPanel_ = true;
        key = true;
        // While the log is up it takes the events, and the editor below it sees none of them.
        if (logMode_) {
            logKey(event);
        } else if (const int32_t mapped = editorKey(event); mapped != 0) {
            processKey(mapped);
        } else if (event == lcdEvent::screenOpened || event == lcdEvent::screenRunning) {
            // The settings screen now has the rows. Returning at once leaves changes uncollected
            // and line marks set for a later poll.
            ownsPanel_ = false;
            return 0;
        } else if (event == lcdEvent::linkFailure) {
            QM_TRACE(pTraceLevel_, -1, "tem: LCD Communication failure\n");
            linkFailed_ = true;
            return -2;
        } else {
            key = false;
            QM_TRACE(pTraceLevel_, 4, "item: Unhandled action code: %i \n", event);
        }
        // Asked after each event, so that an action chosen by one key is carried out before the
        // next event is read.
        if (takePanelAction(takeSpecialAction())) return -2;
    }
    const int changes = collectCfgChanges();
    const int result = changes > 0 ? 1 : 0;
    if (changes > 0 || key || periodicRefresh_) {
        periodicRefresh_ = false;
        updateDisplay();
    }
    if (logMode_ && logMayBeLeft_ && tmrExpired(&logTimer_)) {
        logMode_ = false;
        markAllChanged();
        updateDisplay();
    }
    if (anyLineChanged() || logChanged_) {
        // While a settings screen has the rows nothing is written, and the marks stay until the
        // panel is owned again.
        if (ownsPanel_) writeDisplay();
    } else if (tmrExpired(&statusRowTimer())) {
        serviceLeds();
    }
    return result;
}

// Events 1 and 2 scroll towards older and newer entries. With 10 entries on 4 rows, event 1 in the
// following state pins the view at 6, the next one gives 5, and event 2 cannot go past 6.
void treeEditorModule::logKey(int event) {
    const int count = logEntryCount();
    if (event == 1 || event == 2) {
        if (event == 2 && scrollIndex_ != -1) ++scrollIndex_;
        if (event == 1) scrollIndex_ = scrollIndex_ == -1 ? count - displayRows_ : scrollIndex_ - 1;
        tmrRestart(&logTimer_);
        scrollIndex_ = std::clamp(scrollIndex_, 0, std::max(0, count - displayRows_));
        logChanged_ = true;
        markAllChanged();
        return;
    }
    // These events neither scroll nor close the log; other events that get this far close it if it
    // may be left.
    if (event >= 7 && event <= 10) return;
    QM_TRACE(pTraceLevel_, 1, "tem: Exit with btn %i\n", event);
    if (!logMayBeLeft_) return;
    markAllChanged();
    logMode_ = false;
}

bool treeEditorModule::takePanelAction(int32_t action) {
    if (action >= firstSettingsAction && action <= lastSettingsAction) {
        // Settings screens count from 1, so action 324 opens screen 3.
        panel_.settingsStep(lcdEvent::screenOpened, false, action - firstSettingsAction + 1);
        ownsPanel_ = false;
    } else if (action == showLogAction) {
        logMode_ = true;
        logChanged_ = true;
        // Without the restart, a timer that ran out earlier would close the log in the same poll.
        tmrRestart(&logTimer_);
    } else if (action == shutdownAction) {
        std::string row1("...Marovane....");
        std::string row2("..System Shutdown...");
        // The write below sends a full panel width, so the text must be at least that long.
        row1.resize(lcdPanel::columns, ' ');
        panel_.fillRow(0, bannerCharacter);
        panel_.writeLcdRow(1, 0, row1.data(), lcdPanel::columns);
        panel_.writeLcdRow(2, 0, row2.data(), static_cast<int>(row2.size()));
        panel_.fillRow(3, bannerCharacter);
        panel_.showShutdown();
        // Makes pollEditor return -2 before any redraw, so the banner stays up.
        return true;
    }
    return false;
}

// Sends either the log or the changed part of each line. A line marked at column 5 of 20 goes out
// as 15 characters from column 5; a line marked -1 is skipped.
void treeEditorModule::writeDisplay() {
    if (logMode_) {
        writeLog();
    } else if (anyLineChanged()) {
        clearAnyLineChanged();
        // Screens that watch the audio levels use character set 1, all others set 0.
        panel_.setSpecialCharSet((watchedStatusBits() & statusBit::audioLevels) != 0 ? 1 : 0);
        const int shownWidth = std::min(lineWidth(), lcdPanel::columns);
        for (int line = 0; line < std::min(lineCount(), lcdPanel::rows); ++line) {
            const int mark = lineMark(line);
            if (mark < 0) continue;
            // The length is explicit: programmable character 0 is a zero byte in the line.
            if (mark < shownWidth) panel_.writeLcdRow(line, mark, lineText(line) + mark, shownWidth - mark);
            clearLineMark(line);
        }
        if (cursorVisible()) {
            panel_.setCursor(cursorRow(), cursorColumn());
            panel_.setCursorStyle(4);
        } else {
            panel_.setCursorStyle(0);
        }
    }
    logChanged_ = false;
    serviceLeds();
}

void treeEditorModule::writeLog() {
    const int count = logEntryCount();
    if (count > 0) {
        const int rows = displayRows_;
        // Following the newest entry, 10 entries on 4 rows start at entry 6. When everything fits,
        // the start is 0 whatever the scroll index.
        const int first = scrollIndex_ == -1 || count <= rows ? std::max(0, count - rows) : scrollIndex_;
        const editorGlyphs& shown = publishedGlyphs();
        for (int row = 0; row < rows; ++row) {
            const int index = first + row;
            std::string text(static_cast<size_t>(displayColumns_), ' ');
            if (index < count) {
                text = log_[static_cast<size_t>(index)];
                char mark = ' ';
                if (row == 0 && first > 0) mark = shown.up;
                else if (row == rows - 1 && index < count - 1) mark = shown.down;
                // A time below 100 seconds fills columns 0 to 3, so the arrow takes the blank
                // between the time and the text.
                if (text.size() > 4) text[4] = mark;
            }
            panel_.writeLcdRow(row, 0, text.data(), static_cast<int>(text.size()));
        }
        panel_.waitLcdResponse(1.0f, "Log Display Update");
    }
    panel_.setCursorStyle(0);
    // The marks of the single lines may stay, because leaving the log marks every line again.
    clearAnyLineChanged();
    logChanged_ = false;
}

void treeEditorModule::serviceLeds() {
    const statusRows& rows = statusRowSet();
    bool wasFlashing = false;
    // Read before the timers are serviced, so that the two states can be compared; the LEDs are
    // sent again only when flashing as a whole started or stopped.
    for (int r = 0; r < statusRows::rowCount; ++r) wasFlashing = wasFlashing || rows.at(r).flashing;
    const bool flashing = serviceDisplayTimers();
    tmrStart(&statusRowTimer(), statusSeconds);
    if (flashing == wasFlashing) return;
    for (int r = 0; r < 4; ++r) panel_.setLedColour(3 - r, 15, rows.at(r).flashing);
}

// Sets a row's level and, for rows 0 to 3, its LED. LEDs count the other way round, so row 0 is
// LED 3. Level 3 gives colour 1 and flashes even when flash is false.
void treeEditorModule::setStatusLevel(int row, int level, bool flash) {
    if (row < 0) return;
    const int colour = ledColourOfLevel(level);
    const bool forced = level < 0 || level > 2;
    if (!statusRows::valid(row)) return;
    startRowLevel(row, level, flash || forced);
    if (row < 4) panel_.setLedColour(3 - row, colour, true);
}

void treeEditorModule::writePowerUpAndRedraw() {
    panel_.writePowerUpState();
    markAllChanged();
    writeDisplay();
}

// Row 0 gets colour 1 and rows 1 to 3 colour 3. With write false no power-up state is written
// here, so a caller can set several rows and write with the last.
void treeEditorModule::setLedPowerUpState(int statusRow, int, bool write) {
    if (statusRow < 0 || statusRow > 3) return;
    panel_.setLedPowerUpColour(3 - statusRow, statusRow == 0 ? 1 : 3);
    if (write) writePowerUpAndRedraw();
}

void treeEditorModule::dispBootText(int row, const char* text, bool write) {
    // Set only after a tree has been built successfully, so boot text is refused before that.
    if (!panelReady_) {
        reportError(errLog_, 3, 22001, "treeEditModule", "dispBootText", __LINE__,
                    "Module initialization must be done before writing to display.");
        return;
    }
    if (row < 0) return;
    panel_.setBootLine(row, text);
    if (write) writePowerUpAndRedraw();
}

// Stamps the text, cuts or pads it to the display width and writes at once, so progress shows
// without any polling. After 2.5 seconds an entry reads "02.5 LCD UI Init". At 20 entries the
// oldest gives way.
void treeEditorModule::addToLogDisplay(const char* text) {
    if (!text || !*text) return;
    char entry[lcdPanel::columns + 3];
    snprintf(entry, sizeof entry, "%04.1f %s", static_cast<double>(elapsedSecondsF(&constructed_)), text);
    std::string line(entry);
    line.resize(static_cast<size_t>(displayColumns_), ' ');
    if (logEntryCount() == logCapacity) log_.pop_front();
    log_.push_back(line);
    QM_TRACE(pTraceLevel_, 3, "tem: Adding to log:<%s> Quant = %i\n", line.c_str(), logEntryCount());
    logChanged_ = true;
    markAllChanged();
    writeDisplay();
}
