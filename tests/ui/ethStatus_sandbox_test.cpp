// The Ethernet status screens read the sandbox's veth pair by interface ioctls: addresses
// while it runs, and the configured mode's words once a port is down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "cfgTestItems.h"
#include "config/videvi_config.h"
#include "qmCU/cuMenuTables.h"
#include "sandbox.h"
#include "treeTestForm.h"

namespace {

// The address as ip reports it (the sandbox's sysfs is the host's).
std::string hardwareLine(const std::string& name) {
    std::string command = "ip -o link show " + name;
    FILE* pipe = popen(command.c_str(), "r");
    char text[512] = {};
    if (pipe) {
        // Without output the text stays empty, and the function returns "HW " alone, which does
        // not match a screen line that holds an address.
        if (!fgets(text, sizeof text, pipe)) text[0] = '\0';
        pclose(pipe);
    }
    const std::string line = text;
    const size_t at = line.find("link/ether ");
    // "link/ether " is 11 characters long, and an address is 17: six pairs of digits and five
    // colons.
    std::string address = at == std::string::npos ? "" : line.substr(at + 11, 17);
    // The comparison is with upper-case digits. The parameter is an unsigned char because toupper
    // is undefined for negative values.
    std::transform(address.begin(), address.end(), address.begin(), [](unsigned char c) { return std::toupper(c); });
    return "HW " + address;
}

TEST(ethStatusScreen, runningPortThenAPortTakenDown) {
    QM_REQUIRE_SANDBOX();
    videvi_config cfg;
    cfg.addAllConfigItems();
    cfg.attachLink(std::make_unique<recordingLink>());
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    treeTestForm form;
    ASSERT_EQ(form.TreeEditInit(&cfg, cuMenuTable, &log, 3, 1, 0, 20, nullptr, 0, 2, nullptr), 0);

    EXPECT_EQ(form.ethStatusScreen(0, 20),
              (treeEditor::screenText{"IP 192.168.100.1  UP", "   255.255.255.0    ", hardwareLine("eth0")}));
    EXPECT_EQ(form.ethStatusScreen(0, 16)[0], "IP 192.168.100.1") << "UP clipped to a narrow line";

    ASSERT_EQ(std::system("ip link set eth1 down"), 0);
    // The interface stays down from here on; only item 44 changes, so the different words come
    // from the configured mode.
    cfg.getItem(44)->fromString("2");
    EXPECT_EQ(form.ethStatusScreen(1, 20),
              (treeEditor::screenText{"   link is down or  ", "   disconnected     ", std::string(20, ' ')}));
    cfg.getItem(44)->fromString("1");
    EXPECT_EQ(form.ethStatusScreen(1, 20),
              (treeEditor::screenText{"   ethernet port is ", "   disabled by user ", std::string(20, ' ')}));
    EXPECT_EQ(form.ethStatusScreen(7, 20)[0], "   ethernet port is ") << "a port without an interface";
    // Puts the interface back for whatever uses the sandbox next. The checks since it was taken
    // down are EXPECTs, so a failing one does not skip this line.
    ASSERT_EQ(std::system("ip link set eth1 up"), 0);
}

}  // namespace
