// The front-panel form of the menu end to end, for tests of a menu program: the program
// runs as a process of its own beside a configuration master forked here, and a
// simulated panel held here whose pseudo-terminal is bound over /dev/ttyS0 in the
// sandbox's private mount namespace. Keys go in from the simulated panel; the screen is
// the simulated panel's. Every wait has a deadline.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cfgMasterProcess.h"
#include "forkedPeer.h"
#include "hardware/sim/simFrontPanel.h"
#include "menuWalk.h"
#include "sandbox.h"
#include "serialPortBind.h"

extern char** environ;

class panelMenuFixture : public testing::Test {
protected:
    void SetUp() override {
        QM_REQUIRE_SANDBOX();
        char pattern[] = "/mnt/panelXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_TRUE(panel.valid());
        ASSERT_TRUE(bindOverFirstSerialPort(panel.portPath()));
        master = std::make_unique<cfgMasterProcess>(dir);
        std::vector<std::string> command = menuCommand();
        std::vector<char*> argv;
        for (std::string& word : command) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        const std::string output = menuOutputPath();
        if (!output.empty())
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        ASSERT_EQ(posix_spawn(&menu, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    // The menu program and its arguments; it starts in the directory.
    virtual std::vector<std::string> menuCommand() = 0;
    // A file (absolute path) for the program's standard output, or none: the test's own.
    virtual std::string menuOutputPath() const { return ""; }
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
        return panel.serveUntil(done, seconds * 1000);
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
    // Presses Down until the menu's selected row (marked with the panel's arrow glyph)
    // shows the entry, from a screen that has answered every key sent before; each Down
    // is judged once the selection has moved (menuWalk.h).
    bool selectEntry(const std::string& label) {
        const menuScreen menu{[this](const std::function<bool(const menuScreen::rows&)>& condition) {
                                  return waitFor([&](const simFrontPanel::state& s) {
                                      return condition(menuScreen::rows(s.screen.begin(), s.screen.end()));
                                  });
                              },
                              [this] { panel.pressKey(simFrontPanel::down); }};
        return downUntilSelected(menu, "\x10", label);
    }

    std::string dir;
    simFrontPanel panel;
    std::unique_ptr<cfgMasterProcess> master;
    pid_t menu = -1;
};
