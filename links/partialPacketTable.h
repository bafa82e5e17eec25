// The packets that senders left partial, each waiting for the next datagram of its own
// sender (address and port), so that a packet never joins two senders' bytes. It keeps a
// few packets, half of them at most per host (address), whatever ports the host sends
// from: a host beyond its share gives up its own oldest packet, and when every place is
// taken the oldest packet of the host holding the most gives way, so that a host that
// opens a port per datagram never takes another host's one packet. One not completed in
// time is dropped, so that a lost datagram never joins the head of one packet to the
// start of the next.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class hdpPacket;

constexpr size_t psdPartialPackets = 4;
constexpr size_t psdPartialHostShare = psdPartialPackets / 2;
constexpr int64_t psdPartialPacketUs = 1000000;

class partialPacketTable {
public:
    // A sender's packet and when its first datagram came (monotonic clock); no packet
    // where none is meant.
    struct entry {
        sockaddr_in sender{};
        hdpPacket* packet = nullptr;
        int64_t sinceUs = 0;
    };

    partialPacketTable() { entries_.reserve(psdPartialPackets); }

    // Keeps the sender's packet until the sender's next datagram; the entry that gave way
    // for it, its host's own or, when the table was full, the one of the host holding most.
    entry park(const sockaddr_in& sender, hdpPacket* packet, int64_t sinceUs);
    // The packet the sender left partial, taken out of the table.
    entry resume(const sockaddr_in& sender);
    // A packet that has waited longer than psdPartialPacketUs, taken out of the table; call
    // until it returns none.
    entry expire();

private:
    size_t heldByHost(const sockaddr_in& sender) const;

    std::vector<entry> entries_;
};
