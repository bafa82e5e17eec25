// What the fuzz targets that play a peer share: the input read a byte at a time, checks
// that name their line, and a loopback TCP listener on a port of the system's choosing.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "osAbstraction/uniqueFd.h"

inline void fuzzCheckAt(bool condition, int line) {
    if (condition) return;
    fprintf(stderr, "check of line %d failed\n", line);
    abort();
}
#define check(condition) fuzzCheckAt((condition), __LINE__)

// The fuzz input, a byte at a time; zeros once it is used up.
struct fuzzReader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t word() {  // big-endian
        uint32_t w = 0;
        for (int k = 0; k < 4; ++k) w = w << 8 | byte();
        return w;
    }
    std::vector<uint8_t> bytes(size_t n) {
        std::vector<uint8_t> b(n);
        for (uint8_t& x : b) x = byte();
        return b;
    }
};

// A listening TCP socket on 127.0.0.1; its port goes to *port.
inline uniqueFd loopbackListener(int flags, uint16_t* port) {
    uniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener.get(), 64) == 0);
    socklen_t length = sizeof a;
    getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &length);
    *port = ntohs(a.sin_port);
    return listener;
}
