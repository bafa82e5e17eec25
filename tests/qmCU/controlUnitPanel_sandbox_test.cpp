// The control unit itself on the front panel: "qmCU.x -i" (the panel form in the
// foreground) beside a configuration master, with the simulated panel over /dev/ttyS0.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "panelMenuFixture.h"
#include "recorders.h"
#include "services/qmSharedMem.h"

namespace {

class controlUnitPanel : public panelMenuFixture {
protected:
    std::vector<std::string> menuCommand() override {
        std::filesystem::copy_file(QM_CU_PROGRAM, dir + "/qmCU.x");
        EXPECT_EQ(shm.initSharedMem(&log, true), 0) << "the exporter's status memory, which the control unit reads";
        return {dir + "/qmCU.x", "-i"};
    }
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    sharedStatusMem shm;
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
