// Which senders an input port takes: loopback, the networks of the unit's own interfaces
// and the addresses named to it. Everyone else is refused and counted.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <ctime>
#include <utility>
#include <vector>

class senderFilter {
public:
    // Addresses (network order) taken whatever network they are on, such as the
    // configured exciter's.
    void setNamedSenders(std::vector<in_addr_t> addresses);
    // True for a sender the port takes; a refusal is counted. The interfaces are looked up
    // again, at most once a second, when a sender is on none of the networks known.
    bool admits(in_addr_t sender);
    uint32_t refused() const { return refused_; }

private:
    bool onKnownNetwork(in_addr_t sender) const;
    void refreshNetworks();

    std::vector<in_addr_t> named_;
    std::vector<std::pair<in_addr_t, in_addr_t>> networks_;  // address and mask, network order
    time_t networksRead_ = 0;
    bool networksKnown_ = false;
    uint32_t refused_ = 0;
};
