// Loopback peers for socket tests.
#include "loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

sockaddr_in loopbackAddress(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

uint16_t boundPort(int fd) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) < 0) return 0;
    return ntohs(a.sin_port);
}

namespace {
uniqueFd boundSocket(int type, uint16_t port = 0) {
    uniqueFd fd(socket(AF_INET, type | SOCK_CLOEXEC, 0));
    // A fixed port is for a peer that another takes over: its closed connections must not
    // keep the next one from binding it.
    const int on = 1;
    if (port != 0 && fd.valid()) setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in a = loopbackAddress(port);
    if (!fd.valid() || bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) < 0) return uniqueFd();
    return fd;
}

bool waitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    return poll(&p, 1, timeoutMs) > 0;
}
}  // namespace

uniqueFd udpPeer() { return boundSocket(SOCK_DGRAM); }

uniqueFd tcpListener(int backlog, uint16_t port) {
    uniqueFd fd = boundSocket(SOCK_STREAM, port);
    if (fd.valid() && listen(fd.get(), backlog) < 0) return uniqueFd();
    return fd;
}

uniqueFd tcpConnect(uint16_t port) {
    uniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in a = loopbackAddress(port);
    if (!fd.valid() || connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) < 0) return uniqueFd();
    return fd;
}

bool waitReadable(int fd, int timeoutMs) { return waitFor(fd, POLLIN, timeoutMs); }

bool waitWritable(int fd, int timeoutMs) { return waitFor(fd, POLLOUT, timeoutMs); }

uint16_t freeUdpPort() {
    const uniqueFd probe = udpPeer();
    return boundPort(probe.get());
}

bool udpPortTaken(uint16_t port) {
    // Read from the kernel's tables, never probed by binding the port: the probe's own
    // bind would make a program binding the port at that moment fail.
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local;
            fields >> slot >> local;
            if (local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0) return true;
        }
    }
    return false;
}
