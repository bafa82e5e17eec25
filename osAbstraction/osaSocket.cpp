// Opening, connecting and closing sockets, and the socket table.
#include "osAbstraction/osaSocket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>

#include "osAbstraction/osaSocketContext.h"
#include "osAbstraction/osaTrace.h"
#include "osAbstraction/systemActions.h"

namespace {

// Opens, connects and closes the sockets that callers describe in their objects, keeping
// descriptors and receive ring in a context held by the socket table. osaSockOpen allocates the
// context, places it, and hands it to one opener per socket type; the openers only return a
// failure, and osaSockOpen then undoes everything through osaSockClose. That works because the
// slot index is stored before an opener runs, and because openers set isOpen as soon as they have
// a descriptor. A TCP client needs osaSockConnect after opening, repeated until it stops reporting
// progress. Later operations reach the context through sockContextOf, which checks the object, its
// index and its ownership of the slot.
constexpr const char* openOperation = "osaSockOpen";

// The port is given in host order and converted; the address octets already stand in network
// order, first octet first, so they are copied as they are.
sockaddr_in ipv4(const uint8_t address[4], uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    memcpy(&a.sin_addr.s_addr, address, 4);
    return a;
}

sockaddr_in anyAddress(uint16_t port) {
    const uint8_t any[4] = {};
    return ipv4(any, port);
}

// The context with a ring of depth + 1 bytes, or null when memory is short (a negative
// depth can never be had).
std::unique_ptr<sockContext> allocateContext(int32_t depth) {
    if (depth < 0) return nullptr;
    std::unique_ptr<sockContext> context(new (std::nothrow) sockContext);
    if (!context) return nullptr;
    // The extra byte lets a datagram read ask for depth + 1 bytes, so that a result above depth
    // shows that the datagram was too long. The cast comes before the addition, so the largest
    // int32_t depth does not overflow.
    context->ring.reset(new (std::nothrow) uint8_t[static_cast<size_t>(depth) + 1]);
    if (!context->ring) return nullptr;
    context->depth = static_cast<uint32_t>(depth);
    return context;
}

// Objects in select mode keep blocking descriptors; the others get non-blocking ones.
osaStatus setBlockingMode(const sockObject& o, int fd) {
    if (o.selectMode || setNonBlocking(fd)) return OSA_OK;
    OSA_ERROR_IN(openOperation, "%s", strerror(errno));
    return OSA_SOCKET_ERROR;
}

// Transmit and client sockets also say when they block.
osaStatus announceBlockingMode(const sockObject& o, int fd) {
    if (o.selectMode) OSA_TRACE(0, "Opening socket in blocking mode");
    return setBlockingMode(o, fd);
}

// A UDP socket for the data descriptor; a failure stores -1 as the error.
osaStatus createUdpSocket(sockObject& o, sockContext& c) {
    c.data.reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (c.data.valid()) return OSA_OK;
    OSA_ERROR_IN(openOperation, "Unable to open socket (%d)\n", c.data.get());
    o.error = -1;
    return OSA_SOCKET_ERROR;
}

osaStatus openUdpReceive(sockObject& o, sockContext& c) {
    OSA_TRACE(1, "Opening UDP receive socket on port %d\n", o.localPort);
    o.isOpen = o.isConnected = 0;
    if (createUdpSocket(o, c) != OSA_OK) return OSA_SOCKET_ERROR;
    // Set before bind, because osaSockClose releases descriptors only for an object marked open. A
    // UDP socket counts as connected at once, since osaSockWrite refuses an object that is not.
    o.isOpen = o.isConnected = 1;
    const sockaddr_in local = anyAddress(o.localPort);
    if (bind(c.data.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0) {
        o.error = errno;
        OSA_ERROR_IN(openOperation, "%s", strerror(errno));
        return OSA_SOCKET_ERROR;
    }
    return setBlockingMode(o, c.data.get());
}

osaStatus openUdpTransmit(sockObject& o, sockContext& c) {
    OSA_TRACE(1, "Opening UDP transmit socket on port %d\n", o.remotePort);
    o.isOpen = o.isConnected = 0;
    if (createUdpSocket(o, c) != OSA_OK) return OSA_SOCKET_ERROR;
    o.isOpen = o.isConnected = 1;
    if (o.hostName[0]) {
        OSA_ERROR_IN(openOperation, "UDP transmit socket by hostname not supported yet");
        return OSA_SOCKET_ERROR;
    }
    c.dest = ipv4(o.ipAddr, o.remotePort);
    if (announceBlockingMode(o, c.data.get()) != OSA_OK) return OSA_SOCKET_ERROR;
    // Without SO_BROADCAST the system refuses to send to a broadcast address.
    const int on = 1;
    if (o.broadcast && setsockopt(c.data.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
        OSA_ERROR_IN(openOperation, "Could not set broadcast mode (%s).\n", strerror(errno));
        return OSA_SOCKET_ERROR;
    }
    static constexpr uint8_t noMac[6] = {};
    if (memcmp(o.destMac, noMac, sizeof noMac) != 0) {
        const int error = machine().addStaticArpEntry(osaArpInterface, c.dest.sin_addr.s_addr, o.destMac);
        // Records that this socket made the entry, so that osaSockClose removes it; after a
        // failure it stays false and no entry is deleted.
        c.staticArp = error == 0;
        if (error) {
            OSA_ERROR_IN(openOperation, "Unable to assign MAC address: %s", strerror(error));
            return OSA_SOCKET_ERROR;
        }
    }
    return OSA_OK;
}

osaStatus openTcpClient(sockObject& o, sockContext& c) {
    OSA_TRACE(1, "Opening TCP client socket on port %d\n", o.remotePort);
    c.data.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!c.data.valid()) {
        o.error = errno;
        OSA_ERROR_IN(openOperation, "Unable to open socket (%d)\n", c.data.get());
        return OSA_SOCKET_ERROR;
    }
    // Open from here on, so that a failure further down still gets its descriptor closed by
    // osaSockClose.
    o.isOpen = 1;
    o.isConnected = 0;
    // Resolving fills in ipAddr, so it has to come before the destination is built from it. With
    // an empty host name, ipAddr is used as the caller set it.
    if (o.hostName[0] && osaResolveHostName(&o) != 0) {
        OSA_ERROR_IN(openOperation, "Unable to resolve host name");
        return OSA_SOCKET_ERROR;
    }
    c.dest = ipv4(o.ipAddr, o.remotePort);
    if (announceBlockingMode(o, c.data.get()) != OSA_OK) return OSA_SOCKET_ERROR;
    // The next osaSockConnect therefore starts a connect instead of testing one.
    c.connectInProgress = false;
    return OSA_OK;
}

osaStatus openTcpServer(sockObject& o, sockContext& c) {
    OSA_TRACE(1, "Opening TCP server socket on port %d\n", o.localPort);
    // No connection is served yet; a peek accepts one only while this descriptor is not valid.
    c.data.reset();
    c.listen.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!c.listen.valid()) {
        o.error = errno;
        OSA_ERROR_IN(openOperation, "Unable to open socket (%s)\n", strerror(errno));
        return OSA_SOCKET_ERROR;
    }
    o.isOpen = 1;
    o.isConnected = 0;
    // Lets the port be bound again while connections of an earlier server linger in TIME_WAIT. It
    // has to be set before bind to have an effect.
    const int on = 1;
    if (setsockopt(c.listen.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        o.error = errno;
        OSA_ERROR_IN(openOperation, "%s", strerror(errno));
        return OSA_SOCKET_ERROR;
    }
    const sockaddr_in local = anyAddress(o.localPort);
    if (bind(c.listen.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0) {
        o.error = errno;
        OSA_ERROR_IN(openOperation, "Unable to bind TCP connection to port %d (%s)\n", o.localPort, strerror(errno));
        return OSA_SOCKET_ERROR;
    }
    // A peek accepts on this socket, and must not block when no connection is waiting. In select
    // mode the peek polls it first instead.
    if (setBlockingMode(o, c.listen.get()) != OSA_OK) return OSA_SOCKET_ERROR;
    if (listen(c.listen.get(), 1) < 0) {
        OSA_ERROR_IN(openOperation, "TCP listen error: %s\n", strerror(errno));
        return OSA_SOCKET_ERROR;
    }
    c.emptyRing();
    return OSA_OK;
}

}  // namespace

osaTable<sockContext>& sockTable() { return processTable<sockContext>(); }

sockContext* sockContextOf(const sockObject* object, const char* operation, osaStatus* status) {
    *status = OSA_INVALID;
    if (!object) {
        OSA_ERROR_IN(operation, "no socket object provided");
        return nullptr;
    }
    if (object->index < 0 || object->index >= osaSockSlots) {
        OSA_ERROR_IN(operation, "invalid socket index");
        return nullptr;
    }
    // An object that was never opened has index 0 and passes the range check, but finds nothing
    // here because slot 0 is never used.
    sockContext* context = sockTable().find(object->index, object);
    if (!context) {
        OSA_ERROR_IN(operation, "socket context is NULL");
        return nullptr;
    }
    *status = OSA_OK;
    return context;
}

bool setNonBlocking(int fd) {
    // The present flags are read first so that adding O_NONBLOCK keeps the others.
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void osaSockInit() { sockTable().clear(); }

// Nothing here resets isOpen in the callers' objects. One that was still open finds no context
// afterwards, and has to pass through osaSockClose before osaSockOpen accepts it again.
void osaSockCleanup() { sockTable().clear(); }

osaStatus osaSockOpen(sockObject* object) {
    if (!object) {
        OSA_ERROR("no socket object provided");
        return OSA_INVALID;
    }
    if (object->isOpen) {
        OSA_ERROR("socket %d is already opened\n", object->index);
        return OSA_INVALID;
    }
    if (object->type == OSA_SOCK_NONE) {
        OSA_ERROR("socket object not configured");
        return OSA_INVALID;
    }
    // Written back to the object, so the caller sees the depth in use. A negative depth is not
    // replaced, and ends below as OSA_NO_MEMORY.
    if (object->rxDepth == 0) object->rxDepth = osaDefaultRxDepth;
    std::unique_ptr<sockContext> allocated = allocateContext(object->rxDepth);
    if (!allocated) {
        OSA_ERROR("out of memory");
        return OSA_NO_MEMORY;
    }
    // Taken before ownership moves to the table: the move hands over the pointer, not the context,
    // so the reference stays good once placing has succeeded. It must not be used when placing
    // failed.
    sockContext& context = *allocated;
    const int slot = sockTable().place(std::move(allocated), object);
    if (slot < 0) {
        OSA_ERROR("No available socket context found");
        return OSA_NO_CONTEXT;
    }
    OSA_TRACE(2, "Packet Buffer Depth is %d/%d bytes\n", object->rxDepth, osaDefaultRxDepth);
    object->state = 0;
    // Has to be stored before an opener runs: the cleanup after a failure finds the context by
    // this index.
    object->index = slot;
    object->reserved[0] = object->reserved[1] = 0;

    osaStatus result = OSA_OK;
    switch (object->type) {
        case OSA_UDP_RECEIVE: result = openUdpReceive(*object, context); break;
        case OSA_UDP_TRANSMIT: result = openUdpTransmit(*object, context); break;
        case OSA_TCP_CLIENT: result = openTcpClient(*object, context); break;
        case OSA_TCP_SERVER: result = openTcpServer(*object, context); break;
        default:
            OSA_ERROR("socket type %d not yet supported\n", static_cast<int>(object->type));
            result = OSA_INVALID;
            break;
    }
    // Closes whatever the opener got as far as creating and frees the slot. The object's error is
    // not touched by the close, so the caller can still read the reason.
    if (result != OSA_OK) osaSockClose(object);
    return result;
}

// The first call issues the connect, later calls only test its outcome. connectInProgress tells
// the two apart and stays set after success, so connect is not issued twice on one descriptor.
osaStatus osaSockConnect(sockObject* object) {
    osaStatus status = OSA_OK;
    sockContext* c = sockContextOf(object, __func__, &status);
    if (!c) return status;
    if (object->type != OSA_TCP_CLIENT) return OSA_OK;
    if (!object->isOpen) {
        OSA_TRACE(0, "socket not open");
        return OSA_ERROR;
    }
    if (c->connectInProgress) {
        pollfd p{c->data.get(), POLLOUT, 0};
        // The timeout of 0 makes this a test, not a wait. A poll that itself fails also counts as
        // still in progress.
        if (poll(&p, 1, 0) <= 0) {
            OSA_TRACE(9, "Socket connection in progress (select)");
            return OSA_IN_PROGRESS;
        }
        // A refused or failed connect makes the socket writable too; its error tells.
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(c->data.get(), SOL_SOCKET, SO_ERROR, &error, &length) < 0) error = errno;
        if (error == 0) {
            OSA_TRACE(0, "TCP client is now connected (select)");
            object->isConnected = 1;
            return OSA_OK;
        }
        object->error = error;
    } else {
        c->connectInProgress = true;
        // In select mode the descriptor is blocking, so this call waits for the outcome and the
        // in-progress branch below serves the non-blocking case.
        if (connect(c->data.get(), reinterpret_cast<const sockaddr*>(&c->dest), sizeof c->dest) == 0) {
            OSA_TRACE(0, "TCP client is now connected");
            object->isConnected = 1;
            return OSA_OK;
        }
        // While a connect is pending, error holds EINPROGRESS, which is no failure.
        object->error = errno;
        if (errno == EINPROGRESS) {
            object->isConnected = 0;
            OSA_TRACE(9, "Socket connection in progress");
            return OSA_IN_PROGRESS;
        }
    }
    object->isConnected = 0;
    OSA_TRACE(0, "Unable to connect TCP client");
    // Frees the context, so c must not be used after this. Another attempt has to begin with
    // osaSockOpen.
    osaSockClose(object);
    return OSA_SOCKET_ERROR;
}

osaStatus osaCloseDataSocket(sockObject* object) {
    osaStatus status = OSA_OK;
    sockContext* c = sockContextOf(object, __func__, &status);
    if (!c) return status;
    if (object->type != OSA_TCP_SERVER) return OSA_OK;
    // Also a connection that an accept error left unconnected is closed, not leaked.
    c->data.reset();
    // The ring is left as it is; adoptConnection empties it when the next connection takes over.
    object->isConnected = 0;
    OSA_TRACE(1, "Closing single TCP data socket on port %d\n", object->localPort);
    return OSA_OK;
}

// Serves both as the normal close and as the cleanup of a failed open. Closing again, or closing
// an object that was never opened, changes nothing and gives OSA_OK as long as the index is in
// range.
osaStatus osaSockClose(sockObject* object) {
    OSA_TRACE(5, "osaStatus osaSockClose(sockObject*)");
    if (!object) {
        OSA_ERROR("no socket object provided");
        return OSA_INVALID;
    }
    if (object->index < 0 || object->index >= osaSockSlots) {
        OSA_ERROR("invalid socket index");
        return OSA_INVALID;
    }
    // Only a slot that holds this object's own context is touched: a second close, after
    // the slot has gone to another socket, leaves that socket alone.
    sockContext* c = sockTable().find(object->index, object);
    if (object->isOpen && c) {
        if (c->staticArp) {
            // An entry that is already gone leaves nothing to remove.
            (void)machine().deleteArpEntry(osaArpInterface, c->dest.sin_addr.s_addr);
            c->staticArp = false;
        }
        switch (object->type) {
            case OSA_UDP_RECEIVE: OSA_TRACE(1, "Closing receive UDP socket on port %d\n", object->localPort); break;
            case OSA_UDP_TRANSMIT: OSA_TRACE(1, "Closing transmit UDP socket on port %d\n", object->remotePort); break;
            case OSA_TCP_SERVER:
                // Looks the context up again by itself, so it has to run while the slot is still
                // occupied.
                osaCloseDataSocket(object);
                OSA_TRACE(1, "Closing single TCP server socket on port %d\n", object->localPort);
                c->listen.reset();
                break;
            default: OSA_TRACE(1, "Closing socket on port %d\n", object->localPort); break;
        }
        c->data.reset();
        c->connectInProgress = false;
    }
    // Stands outside the block above so that an object whose context is already gone, as after
    // osaSockCleanup, is also marked closed and can be opened again.
    if (object->isOpen) object->isOpen = object->isConnected = 0;
    // Comes last, since the steps above still use the context that this takes out of the table.
    sockTable().take(object->index, object);
    return OSA_OK;
}

// Gives the descriptor or, without a context, the status in its place. A TCP server that serves no
// connection gives -1.
int osaGetFileDescriptor(sockObject* object) {
    osaStatus status = OSA_OK;
    const sockContext* c = sockContextOf(object, __func__, &status);
    return c ? c->data.get() : status;
}

// Only a TCP server has a listening socket; an open object of another type gives -1.
int osaGetListenFileDescriptor(sockObject* object) {
    osaStatus status = OSA_OK;
    const sockContext* c = sockContextOf(object, __func__, &status);
    return c ? c->listen.get() : status;
}
