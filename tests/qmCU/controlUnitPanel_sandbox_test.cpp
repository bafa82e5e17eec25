// The control unit itself on the front panel: "qmCU.x -i" (the panel form in the
// foreground) beside a configuration master, with the simulated panel over /dev/ttyS0.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "panelMenuFixture.h"
#include "recorders.h"
#include "services/qmSharedMem.h"
#include "statusRecordBytes.h"
#include "workingDir.h"

namespace {

class controlUnitPanel : public panelMenuFixture {
protected:
    std::vector<std::string> menuCommand() override {
        std::filesystem::copy_file(QM_CU_PROGRAM, dir + "/qmCU.x");
        EXPECT_EQ(shm.initSharedMem(&log, true), 0) << "the exporter's status memory, which the control unit reads";
        return {dir + "/qmCU.x", "-i"};
    }
    static bool shown(const simFrontPanel::state& s, const std::string& text) {
        for (const std::string& row : s.screen)
            if (row.find(text) != std::string::npos) return true;
        return false;
    }
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    sharedStatusMem shm;
};

// The control unit with its traces on standard output, in a file: the editor's trace of
// each status record the unit hands it from the shared status memory tells that the feed
// is served.
class controlUnitPanelTraced : public controlUnitPanel {
protected:
    std::vector<std::string> menuCommand() override {
        std::vector<std::string> command = controlUnitPanel::menuCommand();
        command.insert(command.end(), {"-T", "4"});
        return command;
    }
    std::string menuOutputPath() const override { return dir + "/qmCU.out"; }
    size_t gpsRecordsTaken() const {
        const std::string traced = fileText(dir + "/qmCU.out");
        size_t count = 0;
        for (size_t at = traced.find("New GPS Board Status Rxd"); at != std::string::npos;
             at = traced.find("New GPS Board Status Rxd", at + 1))
            ++count;
        return count;
    }
    void writeGps(uint8_t hdop) {
        const recordBytes::bytes record = recordBytes::gps(0x0F, 0x1AD27480, -1234567890, hdop, 1, 5);
        uint8_t* slot = nullptr;
        ASSERT_EQ(shm.shmNextWriteSlot(2, &slot), 0);
        std::memcpy(slot, record.data(), record.size());
        ASSERT_EQ(shm.shmCommitWrite(2), 0);
    }
};

TEST_F(controlUnitPanel, bootsLogsItsStartUpFollowsTheStationAndAsksBeforeAPowerDown) {
    // The start-up log, then the boot splash with the panel's power-up state, then the menu.
    const auto logShows = [](const std::string& entry) {
        return [entry](const simFrontPanel::state& s) {
            for (const std::string& row : s.screen)
                if (row.find(entry) != std::string::npos) return true;
            return false;
        };
    };
    EXPECT_TRUE(waitFor(logShows("Cfg Init 1"))) << panel.render();
    EXPECT_TRUE(waitFor(logShows("Subscribe Done"))) << panel.render();
    ASSERT_TRUE(waitFor([](const simFrontPanel::state& s) {
        return s.screen[3].find("initializing...") != std::string::npos;
    })) << panel.render();
    EXPECT_NE(panel.panel().screen[2].find(" for station "), std::string::npos) << panel.render();
    EXPECT_TRUE(waitFor([](const simFrontPanel::state& s) { return s.powerUpSaves > 0; })) << panel.render();
    ASSERT_TRUE(waitForRow(0, "MAIN MENU    KQVR-FM")) << panel.render();
    // The call sign follows the station's name as the master changes it, without a key.
    master->setText(135, "KABC");
    EXPECT_TRUE(waitForRow(0, "MAIN MENU    KABC-FM")) << panel.render();

    // Cancel on the power-down confirmation clears the request only.
    master->set(49, 1);
    ASSERT_TRUE(waitForRow(0, "Power Down Request")) << panel.render();
    EXPECT_TRUE(waitForRow(1, "V to continue")) << panel.render();
    panel.pressKey(simFrontPanel::xPressed);
    panel.pressKey(simFrontPanel::xReleased);
    std::string request;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((request = master->get(49)) != "0" && std::chrono::steady_clock::now() < deadline)
        waitFor([](const simFrontPanel::state&) { return false; }, 1);
    EXPECT_EQ(request, "0") << panel.render();
    EXPECT_EQ(master->get(50), "0");
    EXPECT_TRUE(waitForRow(0, "MAIN MENU")) << panel.render();
}

// A key report of a code the keypad never sends, the driver's own link-failure code
// among them, leaves the control unit running; a panel that stops answering ends it, and
// its exit status says so.
TEST_F(controlUnitPanel, aForeignKeyCodeIsNoFailureAndALostPanelEndsWithAFailure) {
    ASSERT_TRUE(waitForRow(0, "MAIN MENU    KQVR-FM")) << panel.render();
    ASSERT_TRUE(waitForRow(1, "\x10" "Edit Settings")) << panel.render();
    for (const uint8_t code : {uint8_t{29}, uint8_t{26}}) panel.pressKey(code);
    press(simFrontPanel::down, 2, "\x10" "View Status");
    int status = 0;
    ASSERT_EQ(waitpid(menu, &status, WNOHANG), 0) << "the control unit ended";

    panel.faultModes().silent = true;
    panel.pressKey(simFrontPanel::up);  // what the key changes goes out unanswered
    status = awaitChildEnd(menu, 10000);
    menu = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
}

}  // namespace

namespace {

// A Save on the front panel that the master takes but never answers for: while the unit
// waits ("Saving...") it goes on serving the panel and its status feed; after the wait it
// says the change was sent but not confirmed, never "Not Stored", for the master holds the
// new value. Once the master answers again, the value screen follows the item.
TEST_F(controlUnitPanelTraced, aSaveTheMasterHoldsUnansweredIsSentNotConfirmedAndTheUnitRunsOn) {
    ASSERT_TRUE(waitForRow(0, "MAIN MENU    KQVR-FM")) << panel.render();
    writeGps(7);
    ASSERT_TRUE(waitFor([&](const simFrontPanel::state&) { return gpsRecordsTaken() > 0; })) << "the feed's first record";
    press(simFrontPanel::right, 0, "SETTINGS");
    ASSERT_TRUE(selectEntry("Station Info")) << panel.render();
    press(simFrontPanel::right, 0, "STATION INFO");
    ASSERT_TRUE(selectEntry("Program Type")) << panel.render();
    press(simFrontPanel::right, 2, "(000) No PTY");
    press(simFrontPanel::select, 1, "Program Type");
    for (int i = 0; i < 3; ++i) panel.pressKey(simFrontPanel::down);
    ASSERT_TRUE(waitFor([](const simFrontPanel::state& s) { return shown(s, ">>(003) Sports"); })) << panel.render();
    master->holdAfterNextChange();
    panel.pressKey(simFrontPanel::select);
    panel.pressKey(simFrontPanel::select);
    ASSERT_TRUE(waitForRow(2, "Saving...")) << panel.render();
    ASSERT_TRUE(master->heldAfterChange(20000));

    const size_t taken = gpsRecordsTaken();
    writeGps(9);
    ASSERT_TRUE(waitFor([&](const simFrontPanel::state&) { return gpsRecordsTaken() > taken; }))
        << "the feed during the wait";
    EXPECT_NE(panel.panel().screen[2].find("Saving..."), std::string::npos)
        << "the record was taken during the wait\n" << panel.render();

    ASSERT_TRUE(waitForRow(0, "!!! Not Confirmed !!")) << panel.render();
    EXPECT_TRUE(waitForRow(1, "Sent; the exporter's")) << panel.render();
    EXPECT_EQ(master->get(84), "3") << "the master took the change";
    panel.pressKey(simFrontPanel::select);
    EXPECT_TRUE(waitForRow(2, "(000) No PTY")) << "the value the unit holds\n" << panel.render();
    master->release();
    EXPECT_TRUE(waitForRow(2, "(003) Sports")) << "the master's record, once it comes\n" << panel.render();
}

}  // namespace
