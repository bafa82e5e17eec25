// A menu program in a real terminal: it runs in a tmux pane beside a configuration master
// forked here, with the shared status memory written here, in a folder of its own under
// /mnt; keys go in with send-keys and the screen comes back by capture-pane. A test starts
// its pane; every wait polls the screen against a deadline.
#pragma once

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cfgMasterProcess.h"
#include "recorders.h"
#include "sandbox.h"
#include "services/qmSharedMem.h"
#include "tmuxPane.h"

class terminalMenuFixture : public testing::Test {
protected:
    using screenRows = std::vector<std::string>;

    void SetUp() override {
        QM_REQUIRE_SANDBOX();
        char pattern[] = "/mnt/terminalXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        errTrcSetName(&log, (dir + "/qmCU.x").c_str());
        ASSERT_EQ(shm.initSharedMem(&log, true), 0);
        master = std::make_unique<cfgMasterProcess>(dir);
    }
    void TearDown() override {
        pane.reset();
        master.reset();
        // Nothing in the product removes a queue; the test does.
        for (const int id : {0x41, 0xBE}) {
            const key_t key = static_cast<key_t>(static_cast<uint32_t>(ftok(dir.c_str(), id)) + 99u);
            msgctl(msgget(key, 0660), IPC_RMID, nullptr);
        }
        std::filesystem::remove_all(dir);
    }
    static bool contains(const screenRows& rows, const std::string& text) {
        return std::any_of(rows.begin(), rows.end(),
                           [&](const std::string& r) { return r.find(text) != std::string::npos; });
    }

    std::string dir;
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    sharedStatusMem shm;
    std::unique_ptr<cfgMasterProcess> master;
    std::unique_ptr<tmuxPane> pane;
};
