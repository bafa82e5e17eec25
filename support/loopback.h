// Plain loopback peers for socket tests: the other end of a socket under test, made
// with the system calls directly.
#pragma once

#include <cstdint>
#include <netinet/in.h>

#include "osAbstraction/uniqueFd.h"

sockaddr_in loopbackAddress(uint16_t port);
// The local port a socket is bound to.
uint16_t boundPort(int fd);
// A UDP socket bound to 127.0.0.1 on a port of the system's choice.
uniqueFd udpPeer();
// A UDP port that is free now (a socket under test binds it later).
uint16_t freeUdpPort();
// True once a socket holds the UDP port on any address.
bool udpPortTaken(uint16_t port);
// A TCP socket listening on 127.0.0.1 on the port (0: one of the system's choice).
uniqueFd tcpListener(int backlog = 8, uint16_t port = 0);
// A TCP connection to 127.0.0.1 at the port (blocking connect); invalid on failure.
uniqueFd tcpConnect(uint16_t port);
// Waits until the descriptor is readable (or writable), at most the time-out.
bool waitReadable(int fd, int timeoutMs = 5000);
bool waitWritable(int fd, int timeoutMs = 5000);
