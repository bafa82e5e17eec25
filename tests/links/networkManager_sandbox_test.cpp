// The network manager: the exact machine actions for a table of setting changes, failed
// commands reported and retried, and, inside the sandbox, the real ifconfig and route
// with the effect read back from the system.
#include "links/networkManager.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "configuredExporter.h"
#include "fakeClock.h"
#include "links/dataLinkManager.h"
#include "recorders.h"
#include "sandbox.h"
#include "tempDir.h"

namespace {

// Ids of the settings the tests change. As the expected actions show, mode 1 takes an interface
// down, 2 gives it its static address and 3 starts dhclient on it.
constexpr int32_t eth0Mode = 41, eth0Netmask = 43, eth1Mode = 44, gateway = 47, forwarding = 48, dns = 318;

ip_addr_s ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return ip_addr_s{{a, b, c, d}}; }

// Owns a manager whose time moves when a test advances the fake clock and whose work is done when
// a test calls workPass, so each action can be tied to one step.
class networkManagerTest : public testing::Test {
protected:
    void SetUp() override {
        QM_REQUIRE_SANDBOX();
        ASSERT_TRUE(exporter.ready);
        dlm.initDataLinkManager({&cfg}, nullptr, nullptr, nullptr, &level, false);
    }
    networkManager& manager() { return dlm.networkService(); }

    // A second later: the refresh reads the configuration, then a work pass.
    void nextSecond() {
        // One microsecond over the second, so that the refresh is due. It has to come before the
        // work pass, which acts on the settings last read: before the first refresh a pass does
        // nothing at all.
        clock.advanceUs(1000001);
        dlm.updateDlmConfig();
        manager().workPass();
    }

    // Members are built in this order and destroyed in reverse: the clock and the exporter exist
    // before the manager and outlive it, and the two references need the exporter built first.
    fakeClock clock{1000000000};
    configuredExporter exporter;
    traceLevel& level = exporter.level;
    videvi_config& cfg = exporter.cfg;
    dataLinkManager dlm;
};

// Replaces the machine with a recorder, so that commands and file writes become lines of text to
// compare and nothing on the system changes.
class networkManagerRecordedTest : public networkManagerTest {
protected:
    // The actions recorded since the last call.
    std::vector<std::string> newActions() {
        const std::vector<std::string> all = machine.commandLines();
        // The recorder's list keeps growing, and seen_ marks how much of it was handed out. After
        // the four actions of the first refresh seen_ is 4, so the change of eth1 to DHCP returns
        // entries 4 and 5 and leaves seen_ at 6.
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }
    recordingMachine machine;

private:
    size_t seen_ = 0;
};

// The cases build on one another: each changes the configuration left by those before it, and its
// actions are the difference from what is already applied. Reordering, adding or removing a case
// alters what later ones expect.
TEST_F(networkManagerRecordedTest, eachSettingChangeGivesItsActions) {
    manager().workPass();
    EXPECT_TRUE(newActions().empty()) << "nothing, forwarding included, before the configuration is read";

    struct changeCase {
        const char* name;
        std::function<void(videvi_config&)> change;
        std::vector<std::string> actions;
    };
    // The id and the value are captured by copy, since the returned function runs long after these
    // parameters are gone.
    const auto setInt = [](int32_t id, int32_t v) { return [id, v](videvi_config& c) { c.setIntValue(id, v); }; };
    const auto setIp = [](int32_t id, ip_addr_s v) { return [id, v](videvi_config& c) { c.setIpValue(id, v); }; };
    // The numbers after stop identify the clients in order of their start: 1000 is the first
    // dhclient, 1001 the second. While eth1 is on DHCP the resolver file is left to the client, so
    // it is written again when eth1 becomes static, although the DNS setting is the same.
    const changeCase cases[] = {
        {"first refresh", [](videvi_config&) {},
         {"ifconfig eth0 down", "ifconfig eth1 down", "write /etc/resolv.conf nameserver 10.10.10.254\n",
          "write /proc/sys/net/ipv4/ip_forward 1\n"}},
        {"nothing changed", [](videvi_config&) {}, {}},
        {"eth1 to DHCP", setInt(eth1Mode, 3), {"start dhclient -d eth1", "route del default"}},
        {"eth1 static again", setInt(eth1Mode, 2),
         {"stop 1000", "ifconfig eth1 192.168.1.88 netmask 255.255.255.0 up", "route del default",
          "write /etc/resolv.conf nameserver 10.10.10.254\n"}},
        {"DNS only, to none", setIp(dns, ip(0, 0, 0, 0)), {"write /etc/resolv.conf \n"}},
        {"a gateway", setIp(gateway, ip(10, 10, 10, 1)), {"route del default", "route add default gw 10.10.10.1"}},
        {"gateway only, to none", setIp(gateway, ip(0, 0, 0, 0)), {"route del default"}},
        {"eth0 static", setInt(eth0Mode, 2),
         {"ifconfig eth0 10.10.10.10 netmask 255.255.255.0 up", "route del default", "write /etc/resolv.conf \n"}},
        {"eth0 netmask alone", setIp(eth0Netmask, ip(255, 255, 0, 0)),
         {"ifconfig eth0 10.10.10.10 netmask 255.255.0.0 up", "route del default", "write /etc/resolv.conf \n"}},
        {"forwarding off", setInt(forwarding, 0), {"write /proc/sys/net/ipv4/ip_forward 0\n"}},
        {"forwarding on", setInt(forwarding, 1), {"write /proc/sys/net/ipv4/ip_forward 1\n"}},
        {"eth1 to DHCP while another DNS server is set", [&](videvi_config& c) {
             // Both settings change within one refresh. The new server isn't written while the
             // client runs; it appears in the next case, once eth1 is off.
             c.setIntValue(eth1Mode, 3);
             c.setIpValue(dns, ip(10, 1, 1, 1));
         },
         {"start dhclient -d eth1", "route del default"}},
        {"eth1 off stops its client", setInt(eth1Mode, 1),
         {"stop 1001", "ifconfig eth1 down", "write /etc/resolv.conf nameserver 10.1.1.1\n"}},
    };
    for (const changeCase& c : cases) {
        c.change(cfg);
        nextSecond();
        EXPECT_EQ(newActions(), c.actions) << c.name;
    }
}

TEST_F(networkManagerRecordedTest, aFailedCommandIsReportedAndRetriedNoMoreThanEveryTenSeconds) {
    // Set before the first refresh, so the failing command belongs to the very first application
    // of the settings.
    ASSERT_EQ(cfg.setIntValue(eth0Mode, 2), 0);
    machine.setExitStatus("ifconfig", 1);
    testing::internal::CaptureStdout();
    nextSecond();
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "ifconfig eth0 10.10.10.10 netmask 255.255.255.0 up failed (1)"),
              std::string::npos);
    // A failing ifconfig doesn't stop the pass: the other interface, the route, the resolver file
    // and the forwarding switch are still handled.
    EXPECT_EQ(newActions(), (std::vector<std::string>{"ifconfig eth0 10.10.10.10 netmask 255.255.255.0 up",
                                                      "ifconfig eth1 down", "route del default",
                                                      "write /etc/resolv.conf nameserver 10.10.10.254\n",
                                                      "write /proc/sys/net/ipv4/ip_forward 1\n"}));
    // Mode 0 is none of the modes set here; it stands until eth0's command has succeeded.
    EXPECT_EQ(manager().appliedSettings().interfaces[0].mode, 0) << "not applied";
    // Eight steps bring the time to 8.000008 s after the failure, still inside the ten seconds.
    // The two steps after the status is cleared reach 9.000009 s and 10.00001 s, and the second
    // makes the retry due.
    for (int s = 0; s < 8; ++s) nextSecond();
    EXPECT_TRUE(newActions().empty()) << "not before ten seconds";
    machine.setExitStatus("ifconfig", 0);
    nextSecond();
    nextSecond();
    // The retry repeats the interfaces, route and resolver file together, but not the forwarding
    // write, which succeeded the first time and is tracked apart.
    EXPECT_EQ(newActions(), (std::vector<std::string>{"ifconfig eth0 10.10.10.10 netmask 255.255.255.0 up",
                                                      "ifconfig eth1 down", "route del default",
                                                      "write /etc/resolv.conf nameserver 10.10.10.254\n"}));
    EXPECT_EQ(manager().appliedSettings().interfaces[0].mode, 2);
    nextSecond();
    EXPECT_TRUE(newActions().empty());

    // A failed write of the forwarding switch is kept due as well.
    machine.setExitStatus("write", 13);
    ASSERT_EQ(cfg.setIntValue(forwarding, 0), 0);
    testing::internal::CaptureStdout();
    nextSecond();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Could not write /proc/sys/net/ipv4/ip_forward"),
              std::string::npos);
    machine.setExitStatus("write", 0);
    for (int s = 0; s < 10; ++s) nextSecond();
    // Two equal lines, the failed attempt and one retry: ten steps come to 10.00001 s. Nothing was
    // collected in between, so both show up here.
    EXPECT_EQ(newActions(), (std::vector<std::string>{"write /proc/sys/net/ipv4/ip_forward 0\n",
                                                      "write /proc/sys/net/ipv4/ip_forward 0\n"}));
}

// Gives what the command printed on standard output, or an empty string if it could not be
// started. Lines longer than the buffer arrive in pieces and are joined again.
std::string commandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    return out;
}

// The text is returned unchanged, final newline included, so comparisons are exact. A file that
// can't be opened gives an empty string.
std::string fileText(const char* path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The real ifconfig and route first on the path; dhclient stays the sandbox's stub.
TEST_F(networkManagerTest, realCommandsChangeTheSandboxsNetwork_sandbox) {
    tempDir tools;
    for (const char* name : {"ifconfig", "route"}) {
        const std::string real = "/usr/sbin/" + std::string(name);
        ASSERT_EQ(access(real.c_str(), X_OK), 0) << real;
        // Linking just these two names keeps the other programs of /usr/sbin, a real dhclient
        // among them, from getting ahead of the sandbox's stubs.
        ASSERT_EQ(symlink(real.c_str(), (tools.path() + "/" + name).c_str()), 0);
    }
    // Copied into a string because setenv may invalidate the pointer that getenv returned; the
    // copy also restores the path at the end.
    const std::string oldPath = getenv("PATH");
    setenv("PATH", (tools.path() + ":" + oldPath).c_str(), 1);

    ASSERT_EQ(cfg.setIntValue(eth0Mode, 2), 0);
    ASSERT_EQ(cfg.setIpValue(gateway, ip(10, 10, 10, 1)), 0);
    // Off first and on in the second step, so both values are read back and neither check can pass
    // on the sandbox's initial state alone.
    ASSERT_EQ(cfg.setIntValue(forwarding, 0), 0);
    nextSecond();
    const std::string addresses = commandOutput("ip -4 addr show dev eth0");
    EXPECT_NE(addresses.find("inet 10.10.10.10/24"), std::string::npos) << addresses;
    EXPECT_NE(commandOutput("ip -4 addr show dev eth1").find("state DOWN"), std::string::npos);
    const std::string routes = commandOutput("ip route");
    EXPECT_NE(routes.find("default via 10.10.10.1 dev eth0"), std::string::npos) << routes;
    EXPECT_EQ(fileText("/etc/resolv.conf"), "nameserver 10.10.10.254\n");
    EXPECT_EQ(fileText(getenv("QM_SANDBOX_RESOLVER")), "nameserver 10.10.10.254\n") << "the sandbox's own file";
    EXPECT_EQ(fileText("/proc/sys/net/ipv4/ip_forward"), "0\n");

    ASSERT_EQ(cfg.setIntValue(forwarding, 1), 0);
    ASSERT_EQ(cfg.setIntValue(eth1Mode, 3), 0);
    nextSecond();
    EXPECT_EQ(fileText("/proc/sys/net/ipv4/ip_forward"), "1\n");
    // The client runs on its own: its stub records the call when it gets to run.
    const auto started = [] {
        const std::vector<std::string> calls = stubCalls();
        return std::find(calls.begin(), calls.end(), "dhclient -d eth1") != calls.end();
    };
    // The stub is a separate process that the fake clock doesn't drive, so this wait runs on real
    // time. It also comes before eth1 is switched off, since a client stopped too early might not
    // have recorded its call.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!started() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(started());
    ASSERT_EQ(cfg.setIntValue(eth1Mode, 1), 0);
    nextSecond();
    EXPECT_EQ(manager().appliedSettings().interfaces[1].mode, 1) << "the client was stopped by its own id";
    setenv("PATH", oldPath.c_str(), 1);
}

}  // namespace
