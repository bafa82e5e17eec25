// The front-panel form of the menu as the control unit will run it, for tests that drive
// it from a simulated panel: the real menu and panel-settings tables, a configuration
// client of the master the test forked, and the panel on the ports "/dev/ttyS%i".
//
//   panelMenu_helper <directory>
//
// The directory is the key path of the configuration queues. Ends when the panel link
// fails or the shutdown banner was shown (exit status 0), when no panel answers (1), or
// after two minutes.
#include <chrono>
#include <string>
#include <unistd.h>

#include "config/cfgQueueLink.h"
#include "config/videvi_config.h"
#include "qmCU/cuMenuTables.h"
#include "recorders.h"
#include "ui/treeEditModule.h"

int main(int argc, char** argv) {
    if (argc < 2 || chdir(argv[1]) != 0) return 2;
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    traceLevel level{0};
    errTrcSetName(&log, (std::string(argv[1]) + "/qmCU.x").c_str());

    treeEditorModule form;
    if (form.initDisplayDevice(4, 20, &level, &log) != 0) return 1;
    setCfgLinkOpener(openCfgQueueLink);
    videvi_config cfg;
    if (cfg.activateItemsAll(&level, &log, generic_cfg::clientMode, "qmCU.x", nullptr, -1) != 0) return 3;
    cfg.addAllConfigItems();
    if (cfg.subscribeListSend() != 0) return 4;
    form.addToLogDisplay("Config client up");
    if (form.TreeEditInit(&cfg, cuMenuTable, &log, 3, 1, 0, 20, &level, 0, 2, cuPanelSettingsTable) != 0) return 5;

    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < end) {
        if (form.pollEditor() == -2) break;
        form.clearChangedItems();
        cfg.serviceCfg(0, 0.0f);
        usleep(5000);
    }
    return 0;
}
