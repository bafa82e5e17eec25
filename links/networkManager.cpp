// Applying the network settings: interface modes, default route, resolver and forwarding.
#include "links/networkManager.h"

#include <cstdio>
#include <cstring>

#include "links/dlmReport.h"
#include "osAbstraction/systemActions.h"
#include "services/clock.h"

namespace {

// Compares the configured settings with those last applied and runs system commands or writes
// files for the differences. The loop calls workPass(), which takes the interfaces first, then
// route, resolver and forwarding, because an interface change can make the route and resolver due
// again. A step records its setting in applied_ only after success, and the due flags carry
// unfinished work into later passes. A failure delays the next attempt at the same settings.
std::string dotted(const uint8_t (&address)[4]) {
    char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
    return text;
}

bool isZero(const uint8_t (&address)[4]) { return address[0] == 0 && address[1] == 0 && address[2] == 0 && address[3] == 0; }

bool sameAddress(const uint8_t (&a)[4], const uint8_t (&b)[4]) { return memcmp(a, b, 4) == 0; }

bool sameInterface(const netInterfaceSettings& a, const netInterfaceSettings& b) {
    // Names are compared over the whole array, so bytes after a terminator count as well.
    return memcmp(a.name, b.name, sizeof a.name) == 0 && a.mode == b.mode && sameAddress(a.address, b.address) &&
           sameAddress(a.netmask, b.netmask);
}

bool sameSettings(const networkSettings& a, const networkSettings& b) {
    return sameInterface(a.interfaces[0], b.interfaces[0]) && sameInterface(a.interfaces[1], b.interfaces[1]) &&
           sameAddress(a.gateway, b.gateway) && sameAddress(a.dnsServer, b.dnsServer) &&
           a.forwardingOff == b.forwardingOff;
}

std::string joined(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
    return line;
}

}  // namespace

networkManager::networkManager(dataLinkManager& dlm) : dlm_(dlm) {}

int networkManager::serviceNetworkConfig() {
    bool first = true;
    int64_t lastPassUs = 0;
    while (!dlm_.isDlmTerminating()) {
        const int64_t now = monotonicUs();
        // The loop wakes every half second to notice termination soon, but works only when more
        // than a second has passed since the last pass began.
        if (first || now - lastPassUs > networkPassIntervalUs) {
            first = false;
            lastPassUs = now;
            workPass();
        }
        activeClock().sleepUs(networkSleepUs);
    }
    return 0;
}

void networkManager::workPass() {
    // Until the configuration has been read there is nothing to apply, forwarding included.
    if (dlm_.refreshCount() == 0) return;
    // The apply steps read this member, so a whole pass works on one set of settings.
    applying_ = dlm_.configuredNetworkSettings();
    const int64_t now = monotonicUs();
    // Only the settings that failed have to wait: after a failure in a pass begun at 20 s they are
    // skipped until 30 s, while changed settings are tried on the next pass.
    if (retryWaiting_ && now < retryNotBeforeUs_ && sameSettings(applying_, failedWith_)) return;

    bool ok = true;
    bool interfaceChanged = false;
    for (int k = 0; k < 2; ++k) {
        const netInterfaceSettings& wanted = applying_.interfaces[k];
        if (sameInterface(wanted, applied_.interfaces[k])) continue;
        interfaceChanged = true;
        // Setting up an interface makes the route due even when the gateway is unchanged and the
        // interface's own command then fails.
        if (wanted.mode == netModeStatic || wanted.mode == netModeDhcp) routeDue_ = true;
        if (applyInterface(wanted, k)) {
            applied_.interfaces[k] = wanted;
        } else {
            // applied_ keeps the old value, so the interface still differs and is tried again
            // after the wait.
            ok = false;
        }
        dlm_.forceE2xDisconnect();
    }
    if (!sameAddress(applying_.gateway, applied_.gateway)) routeDue_ = true;
    // The call stands left of the && so that it runs even when an earlier step failed; the same
    // holds for the resolver and forwarding.
    if (routeDue_) ok = applyDefaultRoute() && ok;
    if (interfaceChanged || !sameAddress(applying_.dnsServer, applied_.dnsServer)) resolverDue_ = true;
    if (resolverDue_) ok = applyResolver() && ok;
    if (applying_.forwardingOff != applied_.forwardingOff) forwardingDue_ = true;
    if (forwardingDue_) ok = applyForwarding() && ok;

    retryWaiting_ = !ok;
    if (!ok) {
        failedWith_ = applying_;
        retryNotBeforeUs_ = now + networkRetryUs;
    }
}

bool networkManager::applyInterface(const netInterfaceSettings& wanted, int index) {
    // The length is bounded by the array, as a name that fills it has no terminator.
    const std::string name(wanted.name, strnlen(wanted.name, sizeof wanted.name));
    switch (wanted.mode) {
    case netModeDisabled: return stopDhcpClient(index) && run({"ifconfig", name, "down"});
    case netModeStatic:
        // A DHCP client that cannot be stopped ends the step here, before the address is set, so
        // that the client does not overwrite a static address.
        return stopDhcpClient(index) &&
               run({"ifconfig", name, dotted(wanted.address), "netmask", dotted(wanted.netmask), "up"});
    case netModeDhcp: {
        // A client already running for the interface gives way to the new one.
        if (!stopDhcpClient(index)) return false;
        // With -d dhclient stays in the foreground, so the process id kept below remains the one
        // to stop later.
        const std::vector<std::string> argv{"dhclient", "-d", name};
        QM_TRACE(dlm_.pTraceLevel_, 0, "system: %s\n", joined(argv).c_str());
        int pid = 0;
        const int error = machine().startProcess(argv, &pid);
        if (error != 0) {
            dlmReportError("serviceNetworkConfig", __LINE__, "Could not start %s (%s)\n", joined(argv).c_str(),
                           strerror(error));
            return false;
        }
        dhcpClient_[index] = pid;
        return true;
    }
    // Any other mode runs nothing but counts as success, so workPass() records it as applied.
    default: return true;
    }
}

bool networkManager::stopDhcpClient(int index) {
    const int pid = dhcpClient_[index];
    if (pid == 0) return true;
    QM_TRACE(dlm_.pTraceLevel_, 0, "system: stop DHCP client %d\n", pid);
    const int error = machine().stopProcess(pid);
    dhcpClient_[index] = 0;
    if (error == 0) return true;
    dlmReportError("serviceNetworkConfig", __LINE__, "Could not stop DHCP client %d (%s)\n", pid, strerror(error));
    return false;
}

bool networkManager::applyDefaultRoute() {
    // Without a default route the delete fails, and that is as good as done.
    QM_TRACE(dlm_.pTraceLevel_, 0, "system: route del default\n");
    machine().runCommand({"route", "del", "default"});
    // A zero gateway means no default route: the old one is deleted and none added. If the add
    // fails, routeDue_ stays set and the retry repeats both commands.
    if (!isZero(applying_.gateway) && !run({"route", "add", "default", "gw", dotted(applying_.gateway)})) return false;
    memcpy(applied_.gateway, applying_.gateway, sizeof applied_.gateway);
    routeDue_ = false;
    return true;
}

bool networkManager::applyResolver() {
    // A DHCP client writes the resolver file itself.
    const bool dhcp = applying_.interfaces[0].mode == netModeDhcp || applying_.interfaces[1].mode == netModeDhcp;
    if (!dhcp) {
        // Without a DNS server a blank line replaces the contents, so an earlier server does not
        // linger in the file.
        const std::string contents = isZero(applying_.dnsServer) ? "\n" : "nameserver " + dotted(applying_.dnsServer) + "\n";
        if (!writeSetting(networkResolverFile, contents)) return false;
        memcpy(applied_.dnsServer, applying_.dnsServer, sizeof applied_.dnsServer);
    }
    // Under DHCP this clears the flag without touching applied_.dnsServer, so a differing
    // configured server makes the step due again on each pass, at no cost.
    resolverDue_ = false;
    return true;
}

bool networkManager::applyForwarding() {
    if (!writeSetting(networkForwardingSwitch, applying_.forwardingOff ? "0\n" : "1\n")) return false;
    applied_.forwardingOff = applying_.forwardingOff;
    forwardingDue_ = false;
    return true;
}

bool networkManager::run(const std::vector<std::string>& argv) {
    QM_TRACE(dlm_.pTraceLevel_, 0, "system: %s\n", joined(argv).c_str());
    const int status = machine().runCommand(argv);
    if (status == 0) return true;
    dlmReportError("serviceNetworkConfig", __LINE__, "%s failed (%d)\n", joined(argv).c_str(), status);
    return false;
}

bool networkManager::writeSetting(const char* path, const std::string& contents) {
    QM_TRACE(dlm_.pTraceLevel_, 0, "system: write %s\n", path);
    const int error = machine().writeFile(path, contents);
    if (error == 0) return true;
    dlmReportError("serviceNetworkConfig", __LINE__, "Could not write %s (%s)\n", path, strerror(error));
    return false;
}
