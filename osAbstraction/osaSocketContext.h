// What the OS abstraction keeps of one open socket, and its socket table. Internal to
// the socket operations.
#pragma once

#include <cstdint>
#include <memory>
#include <netinet/in.h>

#include "osAbstraction/osaSocket.h"
#include "osAbstraction/osaStatus.h"
#include "osAbstraction/osaTable.h"
#include "osAbstraction/uniqueFd.h"

// The interface on which static ARP entries for transmit destinations are made.
constexpr const char* osaArpInterface = "eth0";

struct sockContext {
    static constexpr int firstSlot = 1;  // slot 0 is never used
    uniqueFd data;    // the UDP socket, the TCP client socket or the accepted connection
    uniqueFd listen;  // TCP server only
    // Receive ring of depth + 1 bytes; indexes run modulo depth.
    std::unique_ptr<uint8_t[]> ring;
    uint32_t depth = 0;
    uint32_t readIndex = 0;
    uint32_t writeIndex = 0;
    uint32_t count = 0;
    sockaddr_in dest{};
    sockaddr_in datagramSender{};  // UDP receive: of the datagram in the ring
    sockaddr_in connectionPeer{};  // TCP server: of the accepted connection
    uniqueFd newcomer;             // TCP server: a connection held beside the one served
    sockaddr_in newcomerPeer{};
    bool staticArp = false;
    bool connectInProgress = false;

    void emptyRing() { readIndex = writeIndex = count = 0; }
};

osaTable<sockContext>& sockTable();

// The object's context after the checks every socket operation makes first: an index
// above 63 gives "invalid socket index", a slot that is empty or holds another object's
// context "socket context is NULL"; both set *status to OSA_INVALID and return null.
sockContext* sockContextOf(const sockObject* object, const char* operation, osaStatus* status);

// The bytes readable in one piece from the read index.
uint32_t contiguousReadable(const sockContext& context);

// Makes the descriptor non-blocking; false when that failed.
bool setNonBlocking(int fd);

// A TCP server's accepted connection becomes the one served, in the place of any before
// it; false when it cannot be made non-blocking (it is closed then).
bool adoptConnection(sockObject& object, sockContext& context, uniqueFd accepted, const sockaddr_in& peer);
