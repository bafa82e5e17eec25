// The terminal form of the menu as the control unit will run it, for tests that drive it
// in a tmux pane: the real menu table, a configuration client of the master that the test
// forked, and the status records of the shared status memory that the test writes.
//
//   terminalMenu_helper <directory> <rows> <columns> [-sl] [-popup] [-charset] [-stop] [-flash]
//
// The directory is the key path of the configuration queues. Rows 0-3 of the status
// column follow items 55, 57, 60 and 61. "-stop" adds a root entry "Exit" for the stop
// action; "-flash" sets row 1 flashing for as long as the program runs. Ends on the stop
// action, or after two minutes.
#include <array>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>

#include "config/cfgQueueLink.h"
#include "config/videvi_config.h"
#include "qmCU/cuMenuTables.h"
#include "recorders.h"
#include "services/qmSharedMem.h"
#include "ui/statusRecords.h"
#include "ui/treeEditorCnsl.h"

namespace {

constexpr int32_t rowItems[4] = {55, 57, 60, 61};
constexpr const char* rowLabels[4] = {"System", "Audio", "GPS", "Importer"};
constexpr treeItemDef stopTable[] = {
    {-1, treeEditorCnsl::stopAction, 3, 0, "EXIT", "Exit", 0, nullptr},
    {-1, -1, 0, 0, nullptr, nullptr, 0, nullptr},
};

struct records {
    std::array<uint8_t, statusRecord::audioLevelsSize> levels{};
    std::array<uint8_t, statusRecord::audioStatusSize> audio{};
    std::array<uint8_t, statusRecord::ifBoardSize> ifBoard{};
    std::array<uint8_t, shmChannelShapes[3].slotSize> shutdown{};
    std::array<uint8_t, statusRecord::gpsSize> gps{};
    std::array<uint8_t, statusRecord::versionSize> version{};
    std::array<uint8_t, statusRecord::faultTextSize> faults{};
};

// Copies each channel's new record and hands it to the editor, as the control unit does.
void feed(sharedStatusMem& shm, records& r, treeEditor& form) {
    const auto read = [&shm](int channel, auto& record) {
        return shm.shmReadNew(channel, record.data(), static_cast<uint32_t>(record.size())) == 1;
    };
    if (read(0, r.levels)) form.setAudioLevelsData(r.levels.data());
    if (read(1, r.audio)) {
        form.setAudioStatusData(r.audio.data());
        form.setDiversityDelayData(r.audio.data());
    }
    if (read(4, r.ifBoard)) form.setIfBoardStatusData(r.ifBoard.data());
    if (read(3, r.shutdown)) form.setSystemStatusData(r.shutdown.data());
    if (read(2, r.gps)) form.setGpsStatusData(r.gps.data());
    if (read(5, r.version)) form.setVersionData(r.version.data());
    if (read(7, r.faults)) form.setStatusTextData(r.faults.data());
}

void updateRows(generic_cfg& cfg, treeEditor& form) {
    for (int i = 0; i < form.changedItemCount(); ++i)
        for (int row = 0; row < 4; ++row)
            if (form.changedItemAt(i) == rowItems[row]) {
                int32_t level = 0;
                cfg.getIntValue(rowItems[row], &level);
                form.setStatusLevel(row, level, false);
            }
    form.clearChangedItems();
}

}  // namespace

int main(int argc, char** argv) {
    setlocale(LC_CTYPE, "");  // as the control unit starts
    if (argc < 4 || chdir(argv[1]) != 0) return 2;
    const int rows = std::stoi(argv[2]);
    const int columns = std::stoi(argv[3]);
    bool labels = false, popup = false, charset = false, stop = false, flash = false;
    for (int i = 4; i < argc; ++i) {
        stop = stop || std::strcmp(argv[i], "-stop") == 0;
        labels = labels || std::strcmp(argv[i], "-sl") == 0;
        popup = popup || std::strcmp(argv[i], "-popup") == 0;
        charset = charset || std::strcmp(argv[i], "-charset") == 0;
        flash = flash || std::strcmp(argv[i], "-flash") == 0;
    }

    recordingSyslog sink;
    ErrTrcLog log{&sink};
    traceLevel level{0};
    errTrcSetName(&log, (std::string(argv[1]) + "/qmCU.x").c_str());
    setCfgLinkOpener(openCfgQueueLink);
    videvi_config cfg;
    if (cfg.activateItemsAll(&level, &log, generic_cfg::clientMode, "qmCU.x", nullptr, -1) != 0) return 3;
    cfg.addAllConfigItems();
    if (cfg.subscribeListSend() != 0) return 4;
    sharedStatusMem shm;
    if (shm.initSharedMem(&log, false) != 0) return 5;
    records r;

    treeEditorCnsl form;
    form.setShowStatusLabels(labels);
    for (int row = 0; row < 4; ++row) form.setStatusLineLabel(row, rowLabels[row]);
    if (form.TreeEditInit(&cfg, cuMenuTable, &log, rows - 1, 1, 0, columns, &level, 0, 2,
                          stop ? stopTable : nullptr) != 0)
        return 1;
    for (int row = 0; row < 4; ++row) form.addChangedItem(rowItems[row]);
    updateRows(cfg, form);
    if (flash) form.setStatusLevel(1, 1, true);
    if (popup) form.showPopup("NOTICE", "Press Enter\nto go on");
    if (charset) form.printCharacterSet();

    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < end) {
        if (!charset && form.pollEditor() == -2) break;
        updateRows(cfg, form);
        cfg.serviceCfg(0, 0.0f);
        feed(shm, r, form);
        usleep(5000);
    }
    return 0;
}
