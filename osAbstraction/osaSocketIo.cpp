// Receiving into the ring, reading it out, and sending.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

#include "osAbstraction/hexDump.h"
#include "osAbstraction/osaSocket.h"
#include "osAbstraction/osaSocketContext.h"
#include "osAbstraction/osaTrace.h"

namespace {

constexpr const char* peekOperation = "osaSockPeek";

bool transientError(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

bool pollReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// One datagram into the start of the ring, unless bytes of the previous one are left.
int32_t peekDatagram(sockObject& o, sockContext& c) {
    if (c.count > 0) return static_cast<int32_t>(c.count);
    socklen_t senderLength = sizeof c.datagramSender;
    const ssize_t n = recvfrom(c.data.get(), c.ring.get(), static_cast<size_t>(c.depth) + 1, 0,
                               reinterpret_cast<sockaddr*>(&c.datagramSender), &senderLength);
    c.emptyRing();
    o.error = static_cast<int32_t>(n);
    if (n > static_cast<ssize_t>(c.depth)) return OSA_READ_OVERFLOW;
    if (n <= 0) return 0;
    c.writeIndex = c.count = static_cast<uint32_t>(n);
    return static_cast<int32_t>(n);
}

// Takes a waiting connection while none is served: one that comes while a connection is
// served is the owner's to hold (osaSockHoldNewcomer). False when the accept failed and
// nothing must be read on this pass.
bool acceptStep(sockObject& o, sockContext& c) {
    if (c.data.valid()) return true;
    if (o.selectMode) {
        const bool ready = pollReadable(c.listen.get());
        OSA_TRACE(1, "accept: performSocketRead==%s\n", ready ? "true" : "false");
        if (!ready) return true;
    }
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    uniqueFd accepted(accept4(c.listen.get(), reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC));
    if (!accepted.valid()) {
        if (transientError(errno)) return true;
        if (errno == ECONNABORTED) {
            osaPrint("TCP connection aborted");
            o.isConnected = 0;
            return true;
        }
        OSA_ERROR_IN(peekOperation, "Accept error: %s\n", strerror(errno));
        o.isConnected = 0;
        return false;
    }
    return adoptConnection(o, c, std::move(accepted), peer);
}

// Reads what the connection has into the free contiguous run of the ring. 0, or
// OSA_TCP_CLOSED when the peer closed or reset the connection.
int32_t readStep(sockObject& o, sockContext& c) {
    if (!o.isConnected || !c.data.valid()) return 0;
    if (o.selectMode) {
        pollfd p{c.data.get(), POLLIN, 0};
        const int r = poll(&p, 1, 0);
        if (r < 0) OSA_TRACE(0, "%s %d: OHCRAP! Select failed: %d\n", __FILE__, __LINE__, r);
        OSA_TRACE(1, "data: performSocketRead==%s\n", r > 0 ? "true" : "false");
        if (r <= 0) return 0;
    }
    // At most depth - 1 bytes are ever held, so a full ring never looks empty.
    const uint32_t run = c.writeIndex < c.readIndex ? c.readIndex - c.writeIndex : c.depth - c.writeIndex;
    const uint32_t space = std::min(run, c.depth - 1 - c.count);
    // With no room nothing is read: a read of no bytes would look like the peer closing.
    if (space == 0) return 0;
    uint8_t* at = c.ring.get() + c.writeIndex;
    const ssize_t n = recv(c.data.get(), at, space, 0);
    if (n > 0) {
        if (osaTraceOn(9)) {
            osaPrint("Read %d byes from TCP/IP socket (%d/%d)\n", static_cast<int>(n), static_cast<int>(c.writeIndex),
                     static_cast<int>(c.readIndex));
            osaHexDump(at, static_cast<int>(n));
        }
        c.writeIndex = static_cast<uint32_t>((c.writeIndex + n) % c.depth);
        c.count += static_cast<uint32_t>(n);
        return 0;
    }
    if (n == 0) {
        OSA_TRACE(9, "TCP disconnect");
        return OSA_TCP_CLOSED;
    }
    if (transientError(errno)) return 0;
    // A reset or failed connection ends like a close, so that the caller drops it.
    o.error = errno;
    return OSA_TCP_CLOSED;
}

int32_t peek(sockObject& o, sockContext& c) {
    switch (o.type) {
        case OSA_UDP_RECEIVE: return peekDatagram(o, c);
        case OSA_TCP_SERVER:
            if (!acceptStep(o, c)) return static_cast<int32_t>(contiguousReadable(c));
            [[fallthrough]];
        case OSA_TCP_CLIENT: {
            // The close is reported once the bytes that came before it have been taken:
            // a caller drops the connection on it, and would lose what the ring holds.
            const int32_t read = readStep(o, c);
            return read < 0 && c.count == 0 ? read : static_cast<int32_t>(contiguousReadable(c));
        }
        default: OSA_ERROR_IN(peekOperation, "invalid socket type"); return OSA_INVALID;
    }
}

bool isStream(const sockObject& o) { return o.type == OSA_TCP_CLIENT || o.type == OSA_TCP_SERVER; }

}  // namespace

bool adoptConnection(sockObject& o, sockContext& c, uniqueFd accepted, const sockaddr_in& peer) {
    // Outside input decides how often these happen: the owner of the server counts the
    // connections (acceptCount, the peer) and reports them as it sees fit.
    if (c.data.valid()) {
        OSA_TRACE(1, "Closing active TCP connection on %d\n", c.data.get());
        c.data.reset();
        o.isConnected = 0;
    }
    c.emptyRing();
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
    OSA_TRACE(1, "New TCP connection on file descriptor (%d) from:\n", accepted.get());
    OSA_TRACE(1, "  Host Address: %s Port: %d\n", host, ntohs(peer.sin_port));
    if (!o.selectMode && !setNonBlocking(accepted.get())) {
        OSA_ERROR_IN(peekOperation, "Accept error: %s\n", strerror(errno));
        return false;
    }
    c.data = std::move(accepted);
    c.connectionPeer = peer;
    o.isConnected = 1;
    ++o.acceptCount;
    return true;
}

uint32_t contiguousReadable(const sockContext& c) {
    if (c.count == 0) return 0;
    return c.writeIndex > c.readIndex ? c.writeIndex - c.readIndex : c.depth - c.readIndex;
}

int32_t osaSockPeek(sockObject* object) {
    osaStatus status = OSA_OK;
    sockContext* c = sockContextOf(object, __func__, &status);
    return c ? peek(*object, *c) : status;
}

int osaSockDatagramSender(sockObject* object, sockaddr_in* sender) {
    osaStatus status = OSA_OK;
    const sockContext* c = sockContextOf(object, __func__, &status);
    if (!c || object->type != OSA_UDP_RECEIVE || c->count == 0) return -1;
    *sender = c->datagramSender;
    return 0;
}

int osaSockConnectionPeer(sockObject* object, sockaddr_in* peer) {
    osaStatus status = OSA_OK;
    const sockContext* c = sockContextOf(object, __func__, &status);
    if (!c || object->type != OSA_TCP_SERVER || !c->data.valid()) return -1;
    *peer = c->connectionPeer;
    return 0;
}

int32_t osaSockRead(sockObject* object, void* buffer, int32_t length) {
    osaStatus status = OSA_OK;
    sockContext* c = sockContextOf(object, __func__, &status);
    if (!c) return status;
    auto* out = static_cast<uint8_t*>(buffer);
    const bool unlimited = length < 0;
    int32_t copied = 0;
    uint32_t moved = 0;
    do {
        const bool full = !unlimited && copied >= length;
        const int32_t ready = (full && object->type == OSA_UDP_RECEIVE) ? 0 : peek(*object, *c);
        if (ready < 0) {
            if (copied == 0) return ready;
            break;
        }
        const uint32_t space = unlimited ? UINT32_MAX : static_cast<uint32_t>(length - copied);
        moved = std::min(static_cast<uint32_t>(ready), space);
        if (moved > 0) memcpy(out + copied, c->ring.get() + c->readIndex, moved);
        c->readIndex = (c->readIndex + moved) % c->depth;
        c->count -= moved;
        copied += static_cast<int32_t>(moved);
    } while (moved > 0);
    OSA_TRACE(6, "Read %d bytes from socket (%d left)\n", copied, static_cast<int>(c->count));
    return copied;
}

int32_t osaSockWrite(sockObject* object, const void* bytes, int32_t length) {
    osaStatus status = OSA_OK;
    sockContext* c = sockContextOf(object, __func__, &status);
    if (!c) return status;
    if (!object->isOpen || !object->isConnected) return OSA_ERROR;
    if (length < 0) {
        object->error = EINVAL;
        return OSA_ERROR;
    }
    if (object->type == OSA_TCP_CLIENT && osaTraceOn(6)) {
        osaPrint("TCP Send packet:");
        osaHexDump(bytes, length);
    }
    // A peer that has gone answers with an error, not with a signal that ends the process.
    const ssize_t n = isStream(*object)
                          ? send(c->data.get(), bytes, static_cast<size_t>(length), MSG_NOSIGNAL)
                          : sendto(c->data.get(), bytes, static_cast<size_t>(length), MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&c->dest), sizeof c->dest);
    // A stream may take only part, or nothing for now: the caller sends the rest later.
    if (n >= 0) return static_cast<int32_t>(n);
    object->error = errno;
    return isStream(*object) && transientError(errno) ? 0 : OSA_ERROR;
}

osaStatus osaSockFlush(sockObject* object) {
    osaStatus status = OSA_OK;
    sockContext* c = sockContextOf(object, __func__, &status);
    if (!c) return status;
    c->emptyRing();
    uint8_t scratch[1024];
    for (;;) {
        const int32_t n = osaSockRead(object, scratch, sizeof scratch);
        if (n == 0) return OSA_OK;
        if (n < 0) return OSA_ERROR;
    }
}

osaStatus osaSockRxFlush(sockObject* object) {
    osaStatus status = OSA_OK;
    sockContext* c = sockContextOf(object, __func__, &status);
    if (!c) return status;
    c->emptyRing();
    return OSA_OK;
}

void osaSockReadDescriptors(const sockObject* object, int descriptors[osaReadDescriptorCount]) {
    descriptors[0] = descriptors[1] = descriptors[2] = -1;
    osaStatus status = OSA_OK;
    const sockContext* c = sockContextOf(object, __func__, &status);
    if (!c) return;
    descriptors[0] = c->data.get();
    descriptors[1] = c->listen.get();
    descriptors[2] = c->newcomer.get();
}
