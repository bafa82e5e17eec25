// The front-panel form of the menu editor: the editor's lines on the panel's four rows,
// the panel's keys as editor keys, the status rows 0-3 on the four LEDs, a start-up log
// shown while the control unit starts, and the panel's own actions (settings screens,
// the log again, the shutdown banner).
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "services/cppTimer.h"
#include "services/timeStamp.h"
#include "ui/LCD4x20.h"
#include "ui/treeEditor.h"

class treeEditorModule final : public treeEditor {
public:
    static constexpr int logCapacity = 20;
    static constexpr int32_t firstSettingsAction = 322;  // 322-326: the settings screens 1-5
    static constexpr int32_t lastSettingsAction = 326;
    static constexpr int32_t showLogAction = 327;
    static constexpr int32_t shutdownAction = 328;

    // The panel is looked for on the ports of the pattern.
    explicit treeEditorModule(const char* portPattern = "/dev/ttyS%i");
    ~treeEditorModule() override;

    int initDisplayDevice(int rows, int columns, traceLevel* level, ErrTrcLog* log) override;
    int TreeEditInit(generic_cfg* config, const treeItemDef* table, ErrTrcLog* log, int bodyLines, int headerLines,
                     int footerLines, int width, traceLevel* level, int unused, int32_t access,
                     const treeItemDef* secondTable) override;
    // 1 when configuration items or a watched status record changed, 0 otherwise, -2 when
    // the panel link failed or the shutdown banner was shown.
    int pollEditor() override;
    bool displayLinkFailed() const override { return linkFailed_; }
    void writeDisplay() override;
    void dispBootText(int row, const char* text, bool write) override;
    void setLedPowerUpState(int statusRow, int unused, bool write) override;
    void addToLogDisplay(const char* text) override;
    void setStatusLevel(int row, int level, bool flash) override;

    bool logMode() const { return logMode_; }
    int logEntryCount() const { return static_cast<int>(log_.size()); }
    const std::string& logEntry(int index) const { return log_[static_cast<size_t>(index)]; }
    int logScrollIndex() const { return scrollIndex_; }
    const lcdPanel& panel() const { return panel_; }

private:
    void logKey(int event);
    // Carries out a panel action; true when the editor is to stop.
    bool takePanelAction(int32_t action);
    void writeLog();
    void serviceLeds();
    void writePowerUpAndRedraw();

    lcdPanel panel_;
    bool deviceInitialised_ = false;
    bool panelReady_ = false;
    bool logMayBeLeft_ = false;
    bool ownsPanel_ = true;  // cleared while a settings screen has the panel's rows
    bool linkFailed_ = false;
    int displayRows_ = lcdPanel::rows;
    int displayColumns_ = lcdPanel::columns;

    std::deque<std::string> log_;
    int scrollIndex_ = -1;  // -1 follows the newest entry
    bool logMode_ = true;
    bool logChanged_ = false;
    cppTimer logTimer_{};
    timeStamp constructed_{};

    int pollCount_ = 0;
    bool periodicRefresh_ = false;

    traceLevel ownLevel_{0};
    traceLevel* pTraceLevel_ = &ownLevel_;
    ErrTrcLog* errLog_ = nullptr;
};
