// A host beyond the unit's networks, for sandbox tests of who an input port takes: a
// veth pair whose far end lives in a network namespace of its own. The unit's end has
// 192.168.77.1/24; the far end has 192.168.77.2/24 (on the unit's network) and
// 10.77.0.2/24 (on none of the unit's networks), with its default route over the pair.
#pragma once

#include "osAbstraction/uniqueFd.h"

class foreignNetwork {
public:
    static constexpr const char* unitAddress = "192.168.77.1";
    static constexpr const char* neighbourAddress = "192.168.77.2";
    static constexpr const char* strangerAddress = "10.77.0.2";

    foreignNetwork();
    ~foreignNetwork();
    foreignNetwork(const foreignNetwork&) = delete;
    foreignNetwork& operator=(const foreignNetwork&) = delete;

    bool ready() const { return ready_; }
    // A UDP socket of the far end bound to one of its addresses.
    uniqueFd udpSenderFrom(const char* address) const;

private:
    uniqueFd far_;  // the far end's namespace
    bool ready_ = false;
};
