// qmCU's two service loops, the menu-tree editor's and the line console's, and its exit.
#include "qmCU/controlUnit.h"

#include "osAbstraction/stopSignals.h"
#include "services/clock.h"
#include "services/ipcMsgNames.h"

namespace {
constexpr int64_t menuIdleUs = 5000;
constexpr int64_t consoleIdleUs = 10000;
}  // namespace

int controlUnit::menuTreeLoop() {
    const int savedTrace = state_.trace.load();
    // The terminal belongs to the editor while it runs.
    if (!state_.panelMode) state_.trace.store(0);
    // Before the terminal is set up: a stop signal from then on ends the loop, and the exit
    // restores the terminal before the process ends by the signal.
    takeStopSignals();
    const int built = createTreeEditor(false);
    if (built == 0) {
        reactions_->dropFactoryDefaultsHeldAtStart();
        reactions_->pollStatusAreas();
        cuFallBack fallBack;
        while (cfgRegistered() && !stopSignalSeen()) {
            fallBack.check(*state_.cfgClient);
            state_.cfgClient->serviceCfg(0, 0.0f);
            const int result = state_.editor->pollEditor();
            if (result < 0) break;
            if (result == 0) {
                reactions_->pollStatusAreas();
                activeClock().sleepUs(menuIdleUs);
            } else {
                reactions_->processCfgChanges();
            }
        }
    }
    state_.trace.store(savedTrace);
    // A panel that stopped answering ends the control unit as a failure; a shutdown
    // banner or a dropped configuration link is an orderly end.
    return built == 0 && !state_.editor->displayLinkFailed() ? 0 : 1;
}

void controlUnit::consoleLoop() {
    cuConsole console(state_);
    console.createCmdConsole();
    cuFallBack fallBack;
    while (cfgRegistered()) {
        fallBack.check(*state_.cfgClient);
        const cuConsoleResult result = console.consoleService();
        if (result == cuConsoleResult::idle) {
            activeClock().sleepUs(consoleIdleUs);
        } else if (result != cuConsoleResult::handled) {
            if (result == cuConsoleResult::kill) state_.killRequested = true;
            break;
        }
    }
}

void controlUnit::exitProcess() {
    state_.cfgClient.reset();
    state_.editor.reset();
    if (state_.consoleLink) {
        state_.consoleLink->ipcSendMsgConst(state_.killRequested ? IPC_REGISTRATION_SHUTDOWN : IPC_REGISTRATION_GOODBYE,
                                            0);
        state_.consoleLink.reset();
    }
}
