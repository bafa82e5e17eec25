// Reactions of the control unit to configuration changes, and the status feed.
#include "qmCU/cuReactions.h"

#include <cstdio>
#include <utility>

#include "config/generic_cfg.h"
#include "osAbstraction/systemActions.h"
#include "qmCU/cuStatusFeed.h"
#include "services/clock.h"
#include "services/errTrcLog.h"
#include "services/timeStamp.h"
#include "ui/treeEditor.h"

namespace {

constexpr const char* sourceName = "qmCU";
constexpr int32_t statusRowItems[4] = {55, 57, 60, 61};
constexpr int32_t extendedRestartFirmware = 29;
constexpr int callSignTextSize = 200;
constexpr int bootNameMax = 19;
constexpr const char* fallBackTool = "/mnt/run/qmUpgrade.x";
constexpr const char* restartText = " Please wait for    \n system to restart  \n!!!!!!!!!!!!!!!!!!!!\n";

// Runs the fall-back command once the item has been set for more than the interval, and
// only once while it stays set: the exporter keeps the item set through its halt path,
// and a second power-down or restart would only cut the first one short.
void fallBack(bool set, uint32_t now, uint32_t& start, bool& ran, const char* option, const char* announcement) {
    if (!set) {
        start = 0;
        ran = false;
        return;
    }
    if (start == 0) start = now;
    if (ran || now - start <= cuFallBack::afterSeconds) return;
    if (announcement) std::printf("%s", announcement);
    machine().runCommand({fallBackTool, option});
    ran = true;
}

using recordSetter = void (treeEditor::*)(const uint8_t*);

// A status channel as the editor takes it: its reader, the setters its record goes to and
// the editor's bits of those records.
struct fedChannel {
    bool (cuStatusFeed::*read)();
    int channel;
    recordSetter setters[2];
    uint32_t bits;
};

// In the order the records are handed over.
constexpr fedChannel fedChannels[] = {
    {&cuStatusFeed::readAudioLevelsShm, 0, {&treeEditor::setAudioLevelsData, nullptr}, statusBit::audioLevels},
    {&cuStatusFeed::readAudioStatusShm, 1, {&treeEditor::setAudioStatusData, &treeEditor::setDiversityDelayData},
     statusBit::audioStatus | statusBit::diversityDelay},
    {&cuStatusFeed::readIfBoardStatusShm, 4, {&treeEditor::setIfBoardStatusData, nullptr}, statusBit::ifBoard},
    {&cuStatusFeed::readSystemStatusShm, 3, {&treeEditor::setSystemStatusData, nullptr}, statusBit::system},
    {&cuStatusFeed::readGpsStatusShm, 2, {&treeEditor::setGpsStatusData, nullptr}, statusBit::gps},
    {&cuStatusFeed::readVersionShm, 5, {&treeEditor::setVersionData, nullptr}, statusBit::version},
    {&cuStatusFeed::readStatusTextShm, 7, {&treeEditor::setStatusTextData, nullptr}, statusBit::statusText},
};

}  // namespace

cuReactions::cuReactions(generic_cfg& cfg, cuStatusFeed& feed, std::string programDirectory, traceLevel* trace,
                         ErrTrcLog* log)
    : cfg_(cfg), feed_(feed), toolPath_(std::move(programDirectory) + "/qmUpgrade.x"), trace_(trace), log_(log) {}

int32_t cuReactions::intValue(int32_t id) const {
    int32_t value = 0;
    cfg_.getIntValue(id, &value);
    return value;
}

void cuReactions::processCfgChanges() {
    if (!editor_) return;
    bool refreshDue = false;
    for (int i = 0; i < editor_->changedItemCount(); ++i) {
        const int32_t id = editor_->changedItemAt(i);
        QM_TRACE(trace_, 1, "Data for %i change in eeCfg\n", static_cast<int>(id));
        switch (id) {
            case 55:
            case 56: updateStatusRow(0); break;
            case 57: updateStatusRow(1); break;
            case 59:
            case 60: updateStatusRow(2); break;
            case 61:
            case 62: updateStatusRow(3); break;
            case cuItem::powerOffRequest:
                if (intValue(id) != 0)
                    editor_->beginConfirmation("Power Down Request",
                                               "!  V to continue   !\n!  X to cancel     !\n!!!!!!!!!!!!!!!!!!!!\n",
                                               [this](int answer) { onPowerDownConfirm(answer != 0); });
                break;
            case cuItem::powerOffCommand:
                if (intValue(id) != 0)
                    editor_->showPopup("!!! Power Down !!!",
                                       " System is preparing\n to power down      \n!!!!!!!!!!!!!!!!!!!!\n");
                break;
            case cuItem::restartCommand:
                if (intValue(id) == 0) break;
                if (intValue(cuItem::useGpsTime) != 0 && intValue(cuItem::extIfVersion) > extendedRestartFirmware)
                    editor_->showPopup("!Extended Restart!",
                                       "Please wait 30s for \nextended GPS restart\n!!!!!!!!!!!!!!!!!!!!\n");
                else
                    editor_->showPopup("! System Restart !", restartText);
                break;
            case cuItem::factoryDefaults:
                if (intValue(id) != 0) factoryDefaults();
                break;
            case cuItem::stationShortName:
                setBootSplash();
                refreshDue = true;
                break;
            case cuItem::operatingMode: refreshDue = true; break;
            default: break;
        }
    }
    // The exporter restarts when its operating mode changes. A mode that differs because
    // the exporter restarted with another one, or this unit registered anew, asks for no
    // restart: only the unit's own change, taken by the master, is told as one.
    const bool ownModeChange = editor_->changedBySave(cuItem::operatingMode);
    editor_->clearChangedItems();
    if (refreshDue || lastOperatingMode_ == -1) refreshStationAndMode();
    if (ownModeChange)
        editor_->showPopup(" AM/FM CHANGE ", "! system will re-  !\n! start in a moment!\n!!!!!!!!!!!!!!!!!!!!\n");
}

void cuReactions::dropFactoryDefaultsHeldAtStart() {
    if (intValue(cuItem::factoryDefaults) == 0) return;
    QM_TRACE(trace_, -1, "Factory defaults requested before start-up: not carried out\n");
    cfg_.changedItems().erase(cuItem::factoryDefaults);
    cfg_.setIntValue(cuItem::factoryDefaults, 0);
}

void cuReactions::factoryDefaults() {
    editor_->showPopup("!Factory Defaults!", restartText);
    editor_->updateDisplay();
    for (int round = 0; round < factoryPollRounds; ++round) {
        editor_->pollEditor();
        activeClock().sleepUs(factoryPollUs);
    }
    // The restart only follows an erase that succeeded; a restart after a failed erase
    // would hide the failure and keep the old configuration.
    if (runTool("-d")) runTool("-r");
}

bool cuReactions::runTool(const char* option) {
    const int status = machine().runCommand({toolPath_, option});
    if (status == 0) return true;
    QM_REPORT(log_, 3, 20006, sourceName, "Factory defaults: %s %s ended with status %d", toolPath_.c_str(), option,
              status);
    return false;
}

void cuReactions::refreshStationAndMode() {
    const int32_t mode = intValue(cuItem::operatingMode);
    char name[callSignTextSize] = {};
    cfg_.getItemText(cuItem::stationShortName, name, sizeof name);
    editor_->setCallSign(name);
    editor_->setAmBand(isAmOperatingMode(mode));
    lastOperatingMode_ = mode;
}

void cuReactions::onPowerDownConfirm(bool confirmed) {
    cfg_.setIntValue(cuItem::powerOffRequest, 0);
    if (confirmed) cfg_.setIntValue(cuItem::powerOffCommand, 1);
    if (editor_) editor_->updateDisplay();
}

void cuReactions::updateStatusRow(int row) {
    if (!editor_ || row < 0 || row > 3) return;
    editor_->setStatusLevel(row, intValue(statusRowItems[row]), false);
}

void cuReactions::setBootSplash() {
    if (!editor_) return;
    char name[callSignTextSize] = {};
    cfg_.getItemText(cuItem::stationShortName, name, sizeof name);
    char line[callSignTextSize + 16];
    editor_->dispBootText(0, "  ...Velmor....", false);
    editor_->dispBootText(1, "  Marovane", false);
    std::snprintf(line, sizeof line, " for station %s", name);
    line[bootNameMax] = '\0';
    editor_->dispBootText(2, line, false);
    editor_->dispBootText(3, "    initializing...", true);
}

int cuReactions::pollStatusAreas() {
    if (editor_) {
        feed_.followWriter();
        // A new exporter runs: the master this process registered with is gone, and the new
        // one answers an unregistered client nothing.
        if (feed_.takeNewWriter()) cfg_.registerAnew();
        for (const fedChannel& fed : fedChannels) {
            const bool copied = (feed_.*fed.read)();
            // Only the exporter's status now: a record it never wrote, or one it no longer
            // renews, leaves the screens with no data.
            if (!feed_.holdsWritten(fed.channel)) {
                editor_->dropStatusRecords(fed.bits);
                continue;
            }
            if (!copied) continue;
            for (const recordSetter setter : fed.setters)
                if (setter) (editor_->*setter)(feed_.record(fed.channel));
        }
    }
    if (intValue(cuItem::dspHwFault) != 0 && !dspPopupShown_) {
        dspPopupShown_ = true;
        if (editor_)
            editor_->showPopup("!! DSP HW FAULT !!", " DSP Hardware Fault \n (Memory or FIFO)   \n!!!!!!!!!!!!!!!!!!!!\n");
    }
    return 1;
}

void cuFallBack::check(const generic_cfg& cfg) {
    int32_t powerOff = 0;
    int32_t restart = 0;
    cfg.getIntValue(cuItem::powerOffCommand, &powerOff);
    cfg.getIntValue(cuItem::restartCommand, &restart);
    uint32_t now = 0;
    if (powerOff != 0 || restart != 0) {
        timeStamp stamp{};
        getTimeStamp(&stamp);
        now = static_cast<uint32_t>(stamp.sec);
    }
    fallBack(powerOff != 0, now, powerDownStart_, powerDownRan_, "-s", nullptr);
    fallBack(restart != 0, now, restartStart_, restartRan_, "-r", "Forcing restart ...\n");
}
