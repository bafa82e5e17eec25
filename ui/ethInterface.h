// What the Ethernet status screens show of a network interface, read by interface ioctls
// on a stream socket at every draw.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct ethInterfaceState {
    bool queried = false;  // the socket could be opened
    bool running = false;
    std::string address;
    std::string netmask;
    std::array<uint8_t, 6> hardware{};
};

// The interface "eth<port>". An interface whose flags cannot be read counts as not running.
ethInterfaceState queryEthInterface(int port);
