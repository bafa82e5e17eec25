// The front-panel form of the menu end to end: the menu program of the tests runs as a
// process of its own with the real menu tables, a configuration master forked here, and
// a simulated panel held here whose pseudo-terminal is bound over /dev/ttyS0 in the
// sandbox's private mount namespace. Keys go in from the simulated panel; the screen is
// the simulated panel's. Every wait has a deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "panelMenuFixture.h"

namespace {

class panelMenu : public panelMenuFixture {
protected:
    std::vector<std::string> menuCommand() override {
        return {std::string(QM_TEST_BIN_DIR) + "/ui_panelMenu_helper", dir};
    }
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
