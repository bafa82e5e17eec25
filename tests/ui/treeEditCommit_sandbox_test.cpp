// Values edited through the menu reach a real configuration master: the master is a
// process of its own (forked), the editor's configuration a client over real System V
// queues in the sandbox's IPC namespace, with a fresh directory as the key path. The
// client's own value changes only when the master's answer arrives, which Save awaits on
// the form's polls.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>
#include <vector>

#include "config/cfgQueueLink.h"
#include "config/exporterPorts.h"
#include "config/videvi_config.h"
#include "forkedPeer.h"
#include "qmCU/cuMenuTables.h"
#include "recorders.h"
#include "sandbox.h"
#include "treeTestForm.h"
#include "workingDir.h"

namespace {

using namespace treeEditKey;

int waitingMessages(int queue) {
    msqid_ds ds{};
    msgctl(queue, IPC_STAT, &ds);
    return static_cast<int>(ds.msg_qnum);
}
int queueOf(const std::string& directory, int id) {
    return msgget(static_cast<key_t>(static_cast<uint32_t>(ftok(directory.c_str(), id)) + 99u), IPC_CREAT | 0660);
}

struct masterPeer {
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    traceLevel level{0};
    videvi_config cfg;
};

// The exporter's configuration as master "qmMn.x" in the directory. Commands: "serve n"
// (the next n messages, each within 20 s), "service n" (idle passes), "get id".
forkedPeer::handler master(const std::string& directory) {
    auto peer = std::make_shared<masterPeer>();
    errTrcSetName(&peer->log, (directory + "/qmMn.x").c_str());
    setCfgLinkOpener(openCfgQueueLink);
    if (chdir(directory.c_str()) != 0) return [](const std::string&) { return std::string("no directory"); };
    peer->cfg.activateItemsAll(&peer->level, &peer->log, generic_cfg::masterMode, "qmMn.x", nullptr, -1);
    const int rxQueue = queueOf(directory, 0xBE);
    return [peer, rxQueue](const std::string& command) -> std::string {
        const auto w = words(command);
        const int n = std::stoi(w.at(1));
        if (w[0] == "serve") {
            for (int i = 0; i < n; ++i) {
                for (int waited = 0; waitingMessages(rxQueue) == 0; waited += 1) {
                    if (waited > 20000) return "timeout";
                    usleep(1000);
                }
                peer->cfg.serviceCfg(0, 0.0f);
            }
            return "ok";
        }
        if (w[0] == "service") {
            for (int i = 0; i < n; ++i) peer->cfg.serviceCfg(0, 0.0f);
            return "ok";
        }
        char text[512];
        return peer->cfg.getItemText(n, text, sizeof text) == 0 ? std::string(text) : "none";
    };
}

class treeEditCommit : public testing::Test {
protected:
    void SetUp() override {
        QM_REQUIRE_SANDBOX();
        char pattern[] = "/mnt/menuXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        here = std::make_unique<workingDir>(dir);
        peer = std::make_unique<forkedPeer>([d = dir] { return master(d); }, dir + "/master.out");
        errTrcSetName(&log, (dir + "/qmCU.x").c_str());
        setCfgLinkOpener(openCfgQueueLink);
        ASSERT_TRUE(peer->post("serve 1"));
        ASSERT_EQ(cfg->activateItemsAll(&level, &log, generic_cfg::clientMode, "qmCU.x", nullptr, -1), 0);
        ASSERT_EQ(peer->awaitReply(), "ok");
        cfg->addAllConfigItems();
        ASSERT_TRUE(peer->post("serve 1"));
        ASSERT_EQ(cfg->subscribeListSend(), 0);
        ASSERT_EQ(peer->awaitReply(), "ok");
        ASSERT_EQ(form.TreeEditInit(cfg.get(), cuMenuTable, &log, 3, 1, 0, 20, nullptr, 0, 2, nullptr), 0);
    }
    void TearDown() override {
        cfg.reset();  // its goodbye goes out while the queues are there
        peer.reset();
        for (const int id : {0x41, 0xBE}) msgctl(queueOf(dir, id), IPC_RMID, nullptr);
        here.reset();
        std::filesystem::remove_all(dir);
    }
    // Save and its confirmation: the master takes the change request and the request for
    // the item, then the request for it once more, while the form's polls await the
    // answers as the control unit's loop does.
    void save() {
        ASSERT_TRUE(peer->post("serve 3"));
        form.keys({selectKey, selectKey});
        while (form.mode() == editorMode::editing && form.control().isSaving()) {
            form.poll();
            usleep(1000);
        }
        ASSERT_EQ(peer->awaitReply(), "ok");
    }
    // From the root: SETTINGS, the menu at its index, the item at its index, its value view.
    void openItem(int menu, int item) {
        form.keys({escape, right});
        selectRow(menu);
        form.key(right);
        selectRow(item);
        form.keys({right, selectKey});
        ASSERT_EQ(form.mode(), editorMode::editing);
    }
    // From the first entry of the list, whatever was selected there before.
    void selectRow(int steps) {
        for (int i = 0; i < 40; ++i) form.key(up);
        for (int i = 0; i < steps; ++i) form.key(treeEditKey::down);
    }
    std::string ask(const std::string& command) { return peer->ask(command); }
    std::string clientValue(int32_t id) const {
        char text[512];
        return cfg->getItemText(id, text, sizeof text) == 0 ? std::string(text) : "none";
    }

    static constexpr int systemMenu = 0, exciterMenu = 2, audioMenu = 4, diversityMenu = 5, stationMenu = 7,
                         maintenanceMenu = 9;
    std::string dir;
    std::unique_ptr<workingDir> here;
    std::unique_ptr<forkedPeer> peer;
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    traceLevel level{0};
    std::unique_ptr<videvi_config> cfg = std::make_unique<videvi_config>();
    treeTestForm form;
};

TEST_F(treeEditCommit, everyKindOfEntryReachesTheMasterAndComesBack) {
    openItem(audioMenu, 2);  // DIGITAL VOL, a spin
    form.keys({up, up, up});
    save();
    EXPECT_EQ(ask("get 3"), "3");
    EXPECT_EQ(clientValue(3), "3");

    openItem(systemMenu, 1);  // OP MODE, a choice list
    form.key(down);
    save();
    EXPECT_EQ(ask("get 77"), "2");

    openItem(exciterMenu, 1);  // IP ADDRESS
    form.typed("192168001002");
    save();
    EXPECT_EQ(ask("get 6"), "192.168.1.2");
    EXPECT_EQ(clientValue(6), "192.168.1.2");

    openItem(exciterMenu, 3);  // MAC ADDRESS
    form.typed("a1b2c3d4e5f6");
    save();
    EXPECT_EQ(ask("get 8"), "A1:B2:C3:D4:E5:F6");
    EXPECT_EQ(clientValue(8), "A1:B2:C3:D4:E5:F6");
}

TEST_F(treeEditCommit, aNameEditedUnderOneMenuShowsUnderTheOtherAndEmptiesToTwoBlanks) {
    openItem(systemMenu, 0);  // SYSTEM NAME under SYSTEM
    form.typed("Studio");
    save();
    EXPECT_EQ(ask("get 313"), "Studio");
    EXPECT_EQ(clientValue(313), "Studio");
    form.keys({escape, right});
    selectRow(maintenanceMenu);
    form.key(right);
    selectRow(0);
    form.key(right);
    EXPECT_EQ(form.line(1), ".....System Name....");
    EXPECT_EQ(form.line(2), "       Studio       ");

    form.key(selectKey);
    for (int i = 0; i < 8; ++i) form.key(deleteKey);
    save();
    EXPECT_EQ(ask("get 313"), "  ");
    EXPECT_EQ(clientValue(313), "  ");
}

// A value the item would clamp, replace or read in part, or one the exporter cannot use,
// is not sent: a pop-up says what the item takes, and the master and the client keep their
// values.
TEST_F(treeEditCommit, aValueTheItemCannotHoldIsRefusedWithAPopUpAndNothingSent) {
    struct refusedEdit {
        const char* what;
        int menu;
        int item;
        std::string typed;
        int deletes;  // after typing
        int32_t id;
        std::string kept;
        std::string takes;  // the pop-up's second line
    };
    const std::string rtpPort = std::to_string(exporterPorts::rtpReceive);
    const refusedEdit cases[] = {
        {"a port beyond 65535", exciterMenu, 2, "99999", 0, 7, "9000", "a whole number from "},
        {"a delay beyond 20 s", diversityMenu, 1, "25", 8, 125, "0.000000", "a number from 0 to 2"},
        {"a call sign of blanks", stationMenu, 0, "", 8, 135, "KQVR", "1 to 4 characters of"},
        {"an address field beyond 255", exciterMenu, 1, "999", 0, 6, "10.10.10.100", "four numbers 0 to 25"},
        {"a latitude beyond 90", stationMenu, 13, "N91", 0, 148, "N000.00000", "N or S and degrees 0"},
        {"the RTP receiver's port for PSD", stationMenu, 15, rtpPort, 5, 83, "11000",
         "a port but " + rtpPort + ", which"},
    };
    for (const refusedEdit& c : cases) {
        SCOPED_TRACE(c.what);
        openItem(c.menu, c.item);
        form.typed(c.typed);
        for (int i = 0; i < c.deletes; ++i) form.key(deleteKey);
        form.keys({selectKey, selectKey});
        EXPECT_EQ(form.line(0), "!!!! Not Stored !!!!");
        EXPECT_EQ(form.line(1), "The item takes:     ");
        EXPECT_EQ(form.line(2).substr(0, 20), c.takes.substr(0, 20));
        EXPECT_EQ(ask("service 4"), "ok");
        for (int pass = 0; pass < 3; ++pass) cfg->serviceCfg(0, 0.0f);
        EXPECT_EQ(ask("get " + std::to_string(c.id)), c.kept);
        EXPECT_EQ(clientValue(c.id), c.kept);
        form.key(selectKey);  // closes the pop-up
        EXPECT_EQ(form.line(0).find("Not Stored"), std::string::npos);
    }
}

}  // namespace
