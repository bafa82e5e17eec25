// qmCU's start-up: switches and modes, the start in the background, the status reader,
// the console link, the configuration client and the menu editor.
#include "qmCU/controlUnit.h"

#include <unistd.h>

#include <cstdio>

#include "config/cfgQueueLink.h"
#include "qmCU/cuMenuTables.h"
#include "qmCU/cuSwitches.h"
#include "qmCU/itemByName.h"
#include "services/clock.h"
#include "services/ipcMsgNames.h"
#include "services/nameTables.h"
#include "ui/treeEditModule.h"
#include "ui/treeEditorCnsl.h"

namespace {

// Takes qmCU from its command line to an exit status. run first settles the switches and modes,
// may fork and let the child carry on, and attaches the shared memory. It then either asks for the
// console link or brings up the editor, the configuration client and the reactions, in that order,
// before it handles one item or enters a loop. The steps share state_, and failures of the display
// or the configuration are counted in startupErrors_ instead of returning at once, so that an item
// command can still answer.
constexpr const char* sourceName = "qmCU";
constexpr int64_t childStartDelayUs = 200000;
constexpr int consoleGrantSeconds = 5;
constexpr const char* consoleLinkName = "Console to Host";
constexpr int consoleLinkId = 'h';
constexpr int32_t consoleLinkReceiveSize = 50000;
constexpr int cfgAttempts = 4;
constexpr int32_t controlUnitVersion = 0x01080003;  // 1.8.0.3
constexpr int32_t menuAccessLevel = 2;
constexpr int wideDisplayColumns = 61;
constexpr const char* statusRowLabels[4] = {"System", "Audio", "GPS", "Importer"};
constexpr int ledPowerUpStates[4] = {1, 0, 1, 1};

// The text goes through "%s", so a percent sign in it is not taken as a format. __LINE__ gives the
// line of the use, while the function is reported as "main" wherever the macro stands.
#define MAIN_ERROR(log, number, text) reportError((log), 3, (number), sourceName, "main", __LINE__, "%s", (text))

}  // namespace

controlUnit::controlUnit(ErrTrcLog& log) : log_(log) { state_.log = &log; }

// Reaches the display only in menu mode with an editor present; otherwise the text goes to the
// trace alone.
void controlUnit::uiStatusText(const char* text) {
    QM_TRACE(&state_.trace, 1, "%s\n", text);
    if (state_.uiMode == cuUiMode::menuTree && state_.editor) state_.editor->addToLogDisplay(text);
}

bool controlUnit::cfgRegistered() const { return state_.cfgClient && state_.cfgClient->link() && state_.cfgClient->link()->registered(); }

// Also empty while there is no client or no link, so an empty answer does not mean that the master
// agreed. startConfiguration keeps trying only while this is empty.
std::string controlUnit::cfgRefusal() const {
    return state_.cfgClient && state_.cfgClient->link() ? state_.cfgClient->link()->refusal() : std::string();
}

// Only ever sets *ended to true, so the caller must start it at false. The returned status counts
// only when *ended is set: 1 for switches that were not accepted, 0 after the help text.
int controlUnit::parseSwitches(int argc, char** argv, bool* ended) {
    switches_ = std::make_unique<cmdLine>();
    switches_->pTraceLevel = &state_.trace;
    if (errTrcSetName(&log_, argv[0]) != 0) {
        MAIN_ERROR(&log_, 20005, "Could not set the system path variable");
        *ended = true;
        return 0;
    }
    cuSwitchTable table;
    if (switches_->absorb(argc, argv, table.rows, &log_) != 0) {
        // A line shows when the level exceeds its threshold, so -1 lets this one through even at
        // level 0.
        QM_TRACE(&state_.trace, -1, "%s\n", switches_->errorText());
        switches_->printUsage(cuUsage);
        *ended = true;
        return 1;
    }
    // A level the trace does not have would be dropped without a word.
    if (switches_->switchUsed(cuSwitch::trace) && cuTraceLevelOf(switches_->switchParamStr(cuSwitch::trace, 0)) < 0) {
        std::fprintf(stderr, "-T %s: the trace level is a whole number from 0 to 9\n",
                     switches_->switchParamStr(cuSwitch::trace, 0));
        *ended = true;
        return 1;
    }
    if (switches_->switchUsed(cuSwitch::help)) {
        switches_->printUsage(cuUsage);
        *ended = true;
    }
    return 0;
}

// Without switches the panel runs in the background. The interactive switch alone keeps the panel
// but stays in the foreground, and the mini display gives a console editor in the foreground.
void controlUnit::decideModes() {
    const cmdLine& s = *switches_;
    if (s.switchUsed(cuSwitch::kill)) {
        state_.panelMode = false;
        state_.runInBackground = false;
    } else {
        state_.runInBackground = !s.switchUsed(cuSwitch::miniDisplay) && !s.switchUsed(cuSwitch::interactive);
        state_.panelMode = !s.switchUsed(cuSwitch::miniDisplay);
        if (!state_.panelMode) state_.showIndicatorLabels = s.switchUsed(cuSwitch::showLabels);
    }
    // Tested last so that it overrides both branches above: a forked parent would return 0 before
    // the item was handled, and its result would be lost to the caller.
    if (s.switchUsed(cuSwitch::set) || s.switchUsed(cuSwitch::view)) {
        state_.runInBackground = false;
        state_.panelMode = false;
    }
}

// Ends in one of three ways: a grant sets killRequested and leaves no user interface, a missing
// grant gives the console loop when interactive, and otherwise run has nothing left to do but
// exit.
void controlUnit::openConsoleLink() {
    const bool interactive = switches_->switchUsed(cuSwitch::interactive);
    // The requests of other consoles, a killed one's too, are left alone: only the link's
    // master, which owns the queue, may take a message off it.
    state_.consoleLink = std::make_unique<msgQ_IO>(consoleLinkName, ".", consoleLinkId, consoleLinkReceiveSize, 0,
                                                   &state_.trace, &log_);
    if (!interactive) QM_TRACE(&state_.trace, 1, "Waiting for CONSOLE registration grant...\n");
    if (waitConsoleMsg(*state_.consoleLink, consoleGrantSeconds, IPC_REGISTRATION_GRANT, &state_.trace) !=
        IPC_REGISTRATION_GRANT) {
        QM_TRACE(&state_.trace, 0,
                 "Failed to connect with configuration master, access will be limited to config library functions\n");
        // The request is withdrawn: left in the queue, it would outlive the process, pile up
        // with every run and be granted to whatever process gets this id next.
        state_.consoleLink->ipcClearOwn();
        state_.consoleLink.reset();
        state_.uiMode = interactive ? cuUiMode::console : cuUiMode::none;
        return;
    }
    QM_TRACE(&state_.trace, 1, "Evaluating switches...\n");
    state_.uiMode = cuUiMode::none;
    state_.killRequested = true;
}

// The outcome is left in two members: cfgAnswered_ turns true only when activation and
// subscription both succeeded, and a failure of either adds one to startupErrors_.
void controlUnit::startConfiguration() {
    setCfgLinkOpener(openCfgQueueLink);
    bool activated = false;
    // A master that refused the control unit has said why: asking again at once changes nothing.
    for (int attempt = 1; attempt <= cfgAttempts && !activated && cfgRefusal().empty(); ++attempt) {
        char uiText[200];
        std::snprintf(uiText, sizeof uiText, "Cfg Init %i", attempt);
        uiStatusText(uiText);
        // A link that was refused stays refused, so every attempt starts a fresh client: a
        // request sent before the master started is lost to the master's start-up.
        state_.cfgClient = std::make_unique<videvi_config>();
        activated = state_.cfgClient->activateItemsAll(&state_.trace, &log_, generic_cfg::clientMode, "qmCU.x",
                                                      nullptr, -1) == 0;
    }
    // Every attempt destroyed the client before it, including the one the editor was given at its
    // creation. The editor gets the surviving client here, before the failure check, so that it
    // holds a live one either way.
    if (state_.editor) state_.editor->setEditorConfig(state_.cfgClient.get());
    if (!activated) {
        uiStatusText("Cfg Init Fail");
        MAIN_ERROR(&log_, 20002, "Configuration initialization failure");
        ++startupErrors_;
        return;
    }
    uiStatusText("Cfg Subscribe");
    state_.cfgClient->addAllConfigItems();
    if (state_.cfgClient->subscribeListSend() != 0) {
        uiStatusText("Subscribe Fail");
        MAIN_ERROR(&log_, 20003, "Could not link to configuration master process");
        ++startupErrors_;
    } else {
        cfgAnswered_ = true;
    }
    uiStatusText("Subscribe Done");
}

// Works in two phases. With true it makes the editor and opens the display, which run does before
// reactions_ exists. With false it loads the menu, labels and lamps and uses reactions_ without a
// check, so that call must come after run has built them.
int controlUnit::createTreeEditor(bool initialiseDisplay) {
    // The size may come straight from the command line: 20 rows by 100 columns becomes 10 by 80.
    // The lower limit of 2 rows also keeps displayRows - 1 below at 1 or more.
    limitInt(&state_.displayCols, 16, 80);
    limitInt(&state_.displayRows, 2, 10);
    // A size that differs from the recorded one drops the editor, and the block below builds a new
    // one; a recorded 0 never does.
    if ((state_.displayRows != editorRows_ || state_.displayCols != editorCols_) && editorRows_ != 0 &&
        editorCols_ != 0)
        state_.editor.reset();
    editorRows_ = state_.displayRows;
    editorCols_ = state_.displayCols;
    if (!state_.editor) {
        if (state_.panelMode) {
            state_.editor = std::make_unique<treeEditorModule>();
            QM_TRACE(&state_.trace, 1, "LCD class created\n");
        } else {
            state_.editor = std::make_unique<treeEditorCnsl>();
            QM_TRACE(&state_.trace, 1, "Console edit class created\n");
        }
        // A rebuilt editor has to be handed over again, or the reactions would go on with the
        // destroyed one. On the first creation reactions_ is still null and run does this itself.
        if (reactions_) reactions_->setEditor(state_.editor.get());
    }
    treeEditor& editor = *state_.editor;
    if (initialiseDisplay) {
        editor.setEditorConfig(state_.cfgClient.get());
        return editor.initDisplayDevice(state_.displayRows, state_.displayCols, &state_.trace, &log_);
    }
    // One row is held back from the menu, so a display of 4 rows passes 3. A width of 60 columns
    // selects 1 and a width of 61 selects 2. Only the panel gets the settings table.
    if (editor.TreeEditInit(state_.cfgClient.get(), cuMenuTable, &log_, state_.displayRows - 1, 1, 0,
                            state_.displayCols, &state_.trace, state_.displayCols < wideDisplayColumns ? 1 : 2,
                            menuAccessLevel, state_.panelMode ? cuPanelSettingsTable : nullptr) != 0)
        return 1;
    editor.setShowStatusLabels(state_.showIndicatorLabels);
    for (int row = 0; row < 4; ++row) editor.setStatusLineLabel(row, statusRowLabels[row]);
    for (int row = 0; row < 4; ++row) editor.setLedPowerUpState(row, ledPowerUpStates[row], false);
    reactions_->setBootSplash();
    for (int row = 0; row < 4; ++row) reactions_->updateStatusRow(row);
    return 0;
}

// Once the shared memory is attached, every return goes through exitProcess first; the earlier
// returns do not.
int controlUnit::run(int argc, char** argv) {
    bool ended = false;
    int status = parseSwitches(argc, argv, &ended);
    if (ended) return status;
    // Read now because the switches are released before the fork. parseSwitches has already turned
    // away a negative level, and without the switch it is 0.
    const int requestedTrace =
        switches_->switchUsed(cuSwitch::trace) ? cuTraceLevelOf(switches_->switchParamStr(cuSwitch::trace, 0)) : 0;
    decideModes();

    if (state_.runInBackground) {
        switches_.reset();
        const pid_t child = fork();
        if (child < 0) {
            MAIN_ERROR(&log_, 20004, "Could not start child process");
            return 1;
        }
        // The parent's 0 says only that the child was launched; what fails in the child later does
        // not show in this status.
        if (child > 0) {
            log_message(&log_, 6, "Child process launched with PID=%i", static_cast<int>(child));
            log_message(&log_, 6, "Parent processing exiting now.\n");
            return 0;
        }
        activeClock().sleepUs(childStartDelayUs);
        log_message(&log_, 6, "Child process startup: %s\n", argv[0]);
        // The child parses the same arguments again, since the first set was released before the
        // fork and the code below still asks for switches.
        switches_ = std::make_unique<cmdLine>();
        switches_->pTraceLevel = &state_.trace;
        cuSwitchTable again;
        switches_->absorb(argc, argv, again.rows, &log_);
    }
    state_.trace.store(requestedTrace);

    if (statusShm_.initSharedMem(&log_, false) != 0) {
        MAIN_ERROR(&log_, 20001, "Could not initialize shared memory");
        return 1;
    }
    QM_TRACE(&state_.trace, 1, "Shared memory initialized\n");

    const bool itemCommand = switches_->switchUsed(cuSwitch::view) || switches_->switchUsed(cuSwitch::set);
    // An item command wins over kill: with both given, no console link is opened and the item is
    // handled.
    if (switches_->switchUsed(cuSwitch::kill) && !itemCommand) {
        openConsoleLink();
    } else {
        state_.uiMode = cuUiMode::menuTree;
        // Rows need one parameter and columns a second; whatever is not given keeps its default.
        // createTreeEditor brings the values into range.
        if (!state_.panelMode && switches_->switchParamCount(cuSwitch::miniDisplay) >= 1) {
            state_.displayRows = static_cast<int>(switches_->switchParamInt(cuSwitch::miniDisplay, 0));
            QM_TRACE(&state_.trace, 0, "Rows = %i\n", state_.displayRows);
            if (switches_->switchParamCount(cuSwitch::miniDisplay) >= 2) {
                state_.displayCols = static_cast<int>(switches_->switchParamInt(cuSwitch::miniDisplay, 1));
                QM_TRACE(&state_.trace, 0, "Cols = %i\n", state_.displayCols);
            }
        }
    }
    if (state_.uiMode == cuUiMode::none) {
        exitProcess();
        return 0;
    }

    QM_TRACE(&state_.trace, 1, "Interactive Init...\n");
    // Made before the editor, which is given a pointer to it. It also leaves the reactions a
    // client when a display failure skips startConfiguration.
    state_.cfgClient = std::make_unique<videvi_config>();
    if (state_.uiMode == cuUiMode::menuTree && createTreeEditor(true) != 0) {
        QM_TRACE(&state_.trace, 0, "Error in miniDispInit\n");
        ++startupErrors_;
    }
    if (startupErrors_ == 0) startConfiguration();
    // Built only now because startConfiguration replaces the client on each attempt, and reactions
    // made earlier would have been given one that is since destroyed.
    reactions_ = std::make_unique<cuReactions>(*state_.cfgClient, feed_, log_.programDirectory, &state_.trace, &log_);
    reactions_->setEditor(state_.editor.get());

    // Comes before the startup error check, so a failed start is still answered: the item code
    // then gets a null client together with the master's refusal, if there was one. It must also
    // precede the release of the switches it reads.
    if (itemCommand) {
        const bool done = viewOrSetItem(itemRequestFrom(*switches_), cfgAnswered_ ? state_.cfgClient.get() : nullptr,
                                        cfgRefusal(), feed_, *state_.editor, stdout, stderr);
        exitProcess();
        return done ? 0 : 1;
    }
    switches_.reset();
    // A panel that does not answer, or a configuration that would not start, leaves the
    // control unit nothing to run: a failure.
    if (startupErrors_ > 0) {
        exitProcess();
        return 1;
    }
    state_.cfgClient->setIntValue(cuItem::userIfVersion, controlUnitVersion);
    // The values the configuration started with came before the menu, which reports only
    // later changes: the title takes them now, not the built-in call sign.
    if (state_.editor) reactions_->refreshStationAndMode();
    int loopStatus = 0;
    // Only the menu loop reports a status; after the console loop it stays 0.
    if (state_.uiMode == cuUiMode::menuTree) loopStatus = menuTreeLoop();
    else consoleLoop();
    exitProcess();
    return loopStatus;
}
