// A datagram's sender as the PSD port's per-sender tables tell senders apart: by address
// and port, so that two programs on one host are two senders.
#pragma once

#include <netinet/in.h>

inline bool sameSender(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}
