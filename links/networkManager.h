// The network manager: applies the configured mode and address of "eth0" and "eth1", the
// default gateway, the DNS server and IP forwarding to the system, each only when it
// changed, through the machine actions. It runs on the data link manager's fourth thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "links/dataLinkManager.h"

constexpr int64_t networkPassIntervalUs = 1000000;
constexpr int64_t networkSleepUs = 500000;
// A setting whose command failed is tried again, at most this often.
constexpr int64_t networkRetryUs = 10000000;
constexpr const char* networkResolverFile = "/etc/resolv.conf";
constexpr const char* networkForwardingSwitch = "/proc/sys/net/ipv4/ip_forward";

// Interface modes.
constexpr int32_t netModeDisabled = 1;
constexpr int32_t netModeStatic = 2;
constexpr int32_t netModeDhcp = 3;

class networkManager {
public:
    explicit networkManager(dataLinkManager& dlm);
    networkManager(const networkManager&) = delete;
    networkManager& operator=(const networkManager&) = delete;

    // The thread's loop; 0 once the manager terminates.
    int serviceNetworkConfig();
    // A work pass: applies what changed since the last one.
    void workPass();
    networkSettings appliedSettings() const { return applied_; }

private:
    bool applyInterface(const netInterfaceSettings& wanted, int index);
    bool stopDhcpClient(int index);
    bool applyDefaultRoute();
    bool applyResolver();
    bool applyForwarding();
    // Runs the command, tracing it first; false (reported) when it failed.
    bool run(const std::vector<std::string>& argv);
    bool writeSetting(const char* path, const std::string& contents);

    dataLinkManager& dlm_;
    networkSettings applying_{};
    networkSettings applied_{};
    int dhcpClient_[2] = {};  // process ids of the DHCP clients started here, 0 for none
    bool routeDue_ = false;
    bool resolverDue_ = false;
    bool forwardingDue_ = true;  // the first pass writes it whatever it is
    bool retryWaiting_ = false;
    int64_t retryNotBeforeUs_ = 0;
    networkSettings failedWith_{};
};
