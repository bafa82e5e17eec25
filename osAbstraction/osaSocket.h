// Sockets of the OS abstraction: the caller describes a socket in a `sockObject` it
// owns and polls it; the OS abstraction keeps the descriptors and a receive ring in a
// context of its own, in a process-wide table of 64 slots (slot 0 is never used).
//
// Each socket is used by one thread at a time; different threads may open and close
// their sockets at the same time. The table knows an object by its address, so an open
// object stays where it was opened (a copy of it finds no context).
#pragma once

#include <cstddef>
#include <cstdint>

#include "osAbstraction/osaStatus.h"

struct sockaddr_in;

// Socket types; 0 means not configured, any other value is unsupported.
constexpr uint32_t OSA_SOCK_NONE = 0;
constexpr uint32_t OSA_UDP_RECEIVE = 1;
constexpr uint32_t OSA_UDP_TRANSMIT = 2;
constexpr uint32_t OSA_TCP_CLIENT = 4;
constexpr uint32_t OSA_TCP_SERVER = 5;

constexpr int osaSockSlots = 64;
constexpr int32_t osaDefaultRxDepth = 65536;
constexpr int osaHostNameSize = 100;

struct sockObject {
    int32_t state = 0;
    int32_t index = 0;  // slot in the socket table
    int32_t reserved[2] = {};
    int32_t isOpen = 0;
    int32_t isConnected = 0;
    uint32_t type = OSA_SOCK_NONE;
    char hostName[osaHostNameSize] = {};  // zero-terminated; empty for an address
    uint8_t ipAddr[4] = {};               // IPv4, first octet first
    uint8_t destMac[6] = {};              // all zero: no static ARP entry
    uint16_t remotePort = 0;              // host order
    int32_t broadcast = 0;
    int32_t rxDepth = 0;  // receive-ring depth in bytes; 0 means 65536
    // Non-zero keeps the descriptors blocking and polls them before each accept or
    // read; zero makes them non-blocking.
    int32_t selectMode = 0;
    uint16_t localPort = 0;  // host order
    int32_t error = 0;       // the last system error number
    int32_t acceptCount = 0;
};

// Empty the table, freeing every context still in it.
void osaSockInit();
void osaSockCleanup();

osaStatus osaSockOpen(sockObject* object);
// TCP client: starts a non-blocking connect, then tests it on later calls: 0 connected,
// OSA_IN_PROGRESS, or -6 (the socket is then closed, the reason in `error`). Other
// types: 0 at once.
osaStatus osaSockConnect(sockObject* object);
// Pulls what the system has into the ring without waiting (a TCP server without a
// connection first accepts a waiting one; while it has one, a newcomer waits for its
// owner, below). Returns the bytes readable at once, OSA_TCP_CLOSED when the peer closed
// or reset the connection, or another status.
int32_t osaSockPeek(sockObject* object);

// A TCP server's newcomer: a connection that came while another is served, held beside it
// until the owner admits it in the place of the one served or refuses it.
// Accepts a waiting connection as the newcomer; one held before is closed (the newest
// waits). 1 when one was taken, 0 when none waits or no connection is served (the next
// peek takes it), OSA_ERROR when the accept failed.
int32_t osaSockHoldNewcomer(sockObject* object);
// The newcomer's peer: 0, or -1 when none is held.
int osaSockNewcomerPeer(sockObject* object, sockaddr_in* peer);
// What the newcomer sent, at most the length, without waiting: the bytes read, 0 for none
// now (or no newcomer), OSA_TCP_CLOSED when it closed or reset its connection.
int32_t osaSockNewcomerRead(sockObject* object, void* buffer, int32_t length);
// The newcomer becomes the connection served, counted as an accepted one; the one served
// before is closed and what its ring held dropped. OSA_ERROR when none is held.
osaStatus osaSockAdmitNewcomer(sockObject* object);
// Closes the newcomer.
osaStatus osaSockRefuseNewcomer(sockObject* object);
// UDP receive: the sender of the datagram that a peek brought into the ring and that is
// not read yet; 0, or -1 when there is none.
int osaSockDatagramSender(sockObject* object, sockaddr_in* sender);
// TCP server: the peer of the accepted connection; 0, or -1 when there is none.
int osaSockConnectionPeer(sockObject* object, sockaddr_in* peer);

// The descriptors whose readiness gives the next peek or read something to do: the
// socket, and a TCP server's listening socket and newcomer; -1 in a slot not in use.
// Bytes already in the ring are not counted: a waiter reads first.
constexpr size_t osaReadDescriptorCount = 3;
void osaSockReadDescriptors(const sockObject* object, int descriptors[osaReadDescriptorCount]);
// Drains the ring into the buffer, peeking while bytes move; consecutive datagrams are
// joined. A negative length means no limit. Returns the bytes copied or a status.
int32_t osaSockRead(sockObject* object, void* buffer, int32_t length);
// Returns the bytes sent: the length, fewer when a TCP socket took only part (the caller
// sends the rest later), 0 when a TCP socket took nothing for now, or -1 (reason in
// `error`).
int32_t osaSockWrite(sockObject* object, const void* bytes, int32_t length);
// Empties the ring and reads the socket dry: 0, or -1 when a read failed.
osaStatus osaSockFlush(sockObject* object);
// Empties the ring only.
osaStatus osaSockRxFlush(sockObject* object);
// TCP server only: drops the accepted connection; the listening socket and a newcomer stay.
osaStatus osaCloseDataSocket(sockObject* object);
osaStatus osaSockClose(sockObject* object);

int osaGetFileDescriptor(sockObject* object);
int osaGetListenFileDescriptor(sockObject* object);

// 0 when the ARP table holds a complete or permanent entry with a non-zero hardware
// address for the destination, else -1; the six bytes are copied out in either case.
int osaSockDestMacAddress(sockObject* object, uint8_t mac[6]);
// Resolves the object's host name into its address: 0, or -1.
int osaResolveHostName(sockObject* object);
