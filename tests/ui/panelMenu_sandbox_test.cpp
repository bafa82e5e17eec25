// The front-panel form of the menu end to end: the menu program of the tests runs as a
// process of its own with the real menu tables, a configuration master forked here, and
// a simulated panel held here whose pseudo-terminal is bound over /dev/ttyS0 in the
// sandbox's private mount namespace. Keys go in from the simulated panel; the screen is
// the simulated panel's. Every wait has a deadline.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "cfgMasterProcess.h"
#include "forkedPeer.h"
#include "hardware/sim/simFrontPanel.h"
#include "sandbox.h"

extern char** environ;

namespace {

constexpr const char* panelPort = "/dev/ttyS0";

// Puts the pseudo-terminal at /dev/ttyS0 in this mount namespace only: /dev is rebuilt on
// a tmpfs of its own from binds of the real one, leaving out every serial port, so that
// the menu program can reach no port but the simulated panel whatever the machine has.
bool bindOverFirstPort(const std::string& slave) {
    const char* saved = "/mnt/.realdev";
    if (mkdir(saved, 0755) != 0 || mount("/dev", saved, nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        mount("qm-dev", "/dev", "tmpfs", 0, "mode=0755") != 0)
        return false;
    for (const auto& entry : std::filesystem::directory_iterator(saved)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("ttyS", 0) == 0) continue;
        const std::string target = "/dev/" + name;
        if (entry.is_symlink()) {
            std::error_code ignored;
            std::filesystem::copy_symlink(entry.path(), target, ignored);
            continue;
        }
        if (entry.is_directory()) mkdir(target.c_str(), 0755);
        else close(open(target.c_str(), O_CREAT | O_WRONLY, 0600));
        mount(entry.path().c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr);
    }
    close(open(panelPort, O_CREAT | O_WRONLY, 0600));
    return mount(slave.c_str(), panelPort, nullptr, MS_BIND, nullptr) == 0;
}

class panelMenu : public testing::Test {
protected:
    void SetUp() override {
        QM_REQUIRE_SANDBOX();
        char pattern[] = "/mnt/panelXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_TRUE(panel.valid());
        ASSERT_TRUE(bindOverFirstPort(panel.portPath()));
        master = std::make_unique<cfgMasterProcess>(dir);
        const std::string program = std::string(QM_TEST_BIN_DIR) + "/ui_panelMenu_helper";
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(dir.c_str()), nullptr};
        ASSERT_EQ(posix_spawn(&menu, program.c_str(), nullptr, nullptr, argv, environ), 0);
    }
    void TearDown() override {
        if (menu > 0) {
            kill(menu, SIGTERM);
            awaitChildEnd(menu, 5000);
        }
        master.reset();
        for (const int id : {0x41, 0xBE}) {
            const key_t key = static_cast<key_t>(static_cast<uint32_t>(ftok(dir.c_str(), id)) + 99u);
            msgctl(msgget(key, 0660), IPC_RMID, nullptr);
        }
        std::filesystem::remove_all(dir);
    }
    // Serves the panel until the screen satisfies the test, for at most the time.
    bool waitFor(const std::function<bool(const simFrontPanel::state&)>& done, int seconds = 20) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            panel.service();
            if (done(panel.panel())) return true;
            panel.awaitBytes(10);
        }
        return false;
    }
    bool waitForRow(int row, const std::string& text) {
        return waitFor([&](const simFrontPanel::state& s) {
            return s.screen[static_cast<size_t>(row)].find(text) != std::string::npos;
        });
    }
    // A key, then the panel served until the menu has drawn its answer.
    void press(uint8_t key, int row, const std::string& text) {
        panel.pressKey(key);
        EXPECT_TRUE(waitForRow(row, text)) << "after key " << int(key) << "\n" << panel.render();
    }

    std::string dir;
    simFrontPanel panel;
    std::unique_ptr<cfgMasterProcess> master;
    pid_t menu = -1;
};

TEST_F(panelMenu, showsTheStartUpLogThenTheMenuAndEditsAnItemThroughTheMaster) {
    ASSERT_TRUE(waitFor([](const simFrontPanel::state& s) {
        return s.screen[0].find("LCD UI Init") != std::string::npos;
    })) << panel.render();
    EXPECT_TRUE(panel.panel().keyReporting);
    ASSERT_TRUE(waitForRow(0, "MAIN MENU    KQVR-FM")) << panel.render();
    EXPECT_TRUE(waitForRow(1, "-\x10" "Edit Settings     ")) << panel.render();

    ASSERT_EQ(master->get(77), "1");
    press(simFrontPanel::right, 0, "SETTINGS");
    press(simFrontPanel::right, 0, "SYSTEM");
    press(simFrontPanel::down, 2, "-\x10" "Operating Mode");
    press(simFrontPanel::right, 1, "\x94\x94Operating Mode\x94\x94");  // the value view
    panel.pressKey(simFrontPanel::select);
    panel.pressKey(simFrontPanel::down);
    panel.pressKey(simFrontPanel::select);
    panel.pressKey(simFrontPanel::select);
    std::string value;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((value = master->get(77)) != "2" && std::chrono::steady_clock::now() < deadline)
        waitFor([](const simFrontPanel::state&) { return false; }, 1);
    EXPECT_EQ(value, "2") << panel.render();
}

}  // namespace
