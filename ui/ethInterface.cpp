// Interface flags, addresses and hardware address by ioctl.
#include "ui/ethInterface.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "osAbstraction/uniqueFd.h"

namespace {

std::string addressOf(const sockaddr& address) {
    if (address.sa_family != AF_INET) return "0.0.0.0";
    sockaddr_in ipv4{};
    // Copied rather than cast, so the bytes are read as a sockaddr_in without breaking the
    // aliasing rules.
    std::memcpy(&ipv4, &address, sizeof ipv4);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof text);
    return text;
}

}  // namespace

// Each early return hands back what is filled so far: no socket leaves queried unset, while an
// unknown or stopped interface has queried set but running false.
ethInterfaceState queryEthInterface(int port) {
    ethInterfaceState state;
    const uniqueFd sock(socket(AF_INET, SOCK_STREAM, 0));
    if (!sock.valid()) return state;
    state.queried = true;

    ifreq request{};
    // Port 0 asks for "eth0"; the name survives the calls below, which overwrite only the union
    // beside it.
    snprintf(request.ifr_name, sizeof request.ifr_name, "eth%d", port);
    if (ioctl(sock.get(), SIOCGIFFLAGS, &request) != 0) return state;
    state.running = (request.ifr_flags & IFF_RUNNING) != 0;
    if (!state.running) return state;

    // Each answer lands in the same union, so it is copied out before the next request; a failed
    // one leaves its field at the default.
    if (ioctl(sock.get(), SIOCGIFADDR, &request) == 0) state.address = addressOf(request.ifr_addr);
    if (ioctl(sock.get(), SIOCGIFNETMASK, &request) == 0) state.netmask = addressOf(request.ifr_netmask);
    if (ioctl(sock.get(), SIOCGIFHWADDR, &request) == 0)
        std::memcpy(state.hardware.data(), request.ifr_hwaddr.sa_data, state.hardware.size());
    return state;
}
