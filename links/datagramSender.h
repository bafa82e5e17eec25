// A datagram's sender as the PSD port's per-sender tables tell senders apart. A sender is
// an address and port: an answer goes back to it and a partial packet goes on only with
// its datagrams. A host is an address alone, and the tables' shares are counted per host,
// since a source port costs a host nothing: several programs of one host share one part.
#pragma once

#include <netinet/in.h>

inline bool sameSender(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

inline bool sameHost(const sockaddr_in& a, const sockaddr_in& b) { return a.sin_addr.s_addr == b.sin_addr.s_addr; }
