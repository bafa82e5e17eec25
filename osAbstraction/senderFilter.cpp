// The sender check of the UDP input ports, over the interface list of the system.
#include "osAbstraction/senderFilter.h"

#include <ifaddrs.h>

#include <algorithm>

namespace {

bool isLoopback(in_addr_t sender) { return (ntohl(sender) >> 24) == 127; }

// Setting the system's clock does not move this one, so it cannot disturb the refresh limit.
time_t monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

}  // namespace

void senderFilter::setNamedSenders(std::vector<in_addr_t> addresses) { named_ = std::move(addresses); }

bool senderFilter::admits(in_addr_t sender) {
    if (isLoopback(sender) || std::find(named_.begin(), named_.end(), sender) != named_.end()) return true;
    if (onKnownNetwork(sender)) return true;
    // An interface may have come up or changed address since the last look.
    const time_t now = monotonicSeconds();
    // Whole seconds are compared, so strangers sending in the same second share one look. Until a
    // look has succeeded, each unknown sender causes another.
    if (!networksKnown_ || now != networksRead_) {
        networksRead_ = now;
        refreshNetworks();
        if (onKnownNetwork(sender)) return true;
    }
    ++refused_;
    return false;
}

bool senderFilter::onKnownNetwork(in_addr_t sender) const {
    return std::any_of(networks_.begin(), networks_.end(), [sender](const std::pair<in_addr_t, in_addr_t>& n) {
        return (sender & n.second) == (n.first & n.second);
    });
}

void senderFilter::refreshNetworks() {
    ifaddrs* list = nullptr;
    // On failure the networks from the last good look stay in use.
    if (getifaddrs(&list) != 0) return;
    networks_.clear();
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // Entries can lack an address or mask, and other families do not fit the sockaddr_in casts
        // below.
        if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET) continue;
        networks_.emplace_back(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr,
                               reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
    }
    freeifaddrs(list);
    networksKnown_ = true;
}
