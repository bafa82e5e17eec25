// A TCP server's newcomer: the connection held beside the one served until its owner
// admits or refuses it.
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

#include "osAbstraction/osaSocket.h"
#include "osAbstraction/osaSocketContext.h"
#include "osAbstraction/osaTrace.h"

namespace {

// The context of a TCP server's socket, or null.
sockContext* serverContext(sockObject* object, const char* operation) {
    osaStatus status = OSA_OK;
    sockContext* c = sockContextOf(object, operation, &status);
    // An object of another type gives null here, just as a missing context does, so each call
    // below handles both cases with one check.
    return c && object->type == OSA_TCP_SERVER ? c : nullptr;
}

}  // namespace

int32_t osaSockHoldNewcomer(sockObject* object) {
    sockContext* c = serverContext(object, __func__);
    // A newcomer is taken only beside a served connection; with none, the listener is left
    // untouched and 0 is returned.
    if (!c || !c->data.valid() || !c->listen.valid()) return 0;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    uniqueFd accepted(accept4(c->listen.get(), reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC));
    if (!accepted.valid()) {
        // Nothing is waiting, a signal came, or the client gave up before the accept: the listener
        // still works, so object->error stays as it was.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return 0;
        object->error = errno;
        OSA_ERROR_IN(__func__, "Accept error: %s\n", strerror(errno));
        return OSA_ERROR;
    }
    OSA_TRACE(1, "Newcomer TCP connection on file descriptor (%d) held\n", accepted.get());
    c->newcomer = std::move(accepted);
    c->newcomerPeer = peer;
    return 1;
}

int osaSockNewcomerPeer(sockObject* object, sockaddr_in* peer) {
    const sockContext* c = serverContext(object, __func__);
    if (!c || !c->newcomer.valid()) return -1;
    *peer = c->newcomerPeer;
    return 0;
}

// Returns the bytes read, 0 when none are there yet, or OSA_TCP_CLOSED. Bytes read here leave the
// socket's queue, so a later reader of the admitted connection does not get them again. A closed
// newcomer stays held until it is admitted or refused.
int32_t osaSockNewcomerRead(sockObject* object, void* buffer, int32_t length) {
    sockContext* c = serverContext(object, __func__);
    if (!c || !c->newcomer.valid() || length <= 0) return 0;
    const ssize_t n = recv(c->newcomer.get(), buffer, static_cast<size_t>(length), MSG_DONTWAIT);
    if (n > 0) return static_cast<int32_t>(n);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    // An orderly close (n of 0) sets no errno, so only a failed read is recorded.
    if (n < 0) object->error = errno;
    return OSA_TCP_CLOSED;
}

osaStatus osaSockAdmitNewcomer(sockObject* object) {
    sockContext* c = serverContext(object, __func__);
    if (!c || !c->newcomer.valid()) return OSA_ERROR;
    // Moved out first, so the newcomer's place is given up even when the adoption fails.
    uniqueFd admitted = std::move(c->newcomer);
    return adoptConnection(*object, *c, std::move(admitted), c->newcomerPeer) ? OSA_OK : OSA_ERROR;
}

osaStatus osaSockRefuseNewcomer(sockObject* object) {
    sockContext* c = serverContext(object, __func__);
    if (!c) return OSA_ERROR;
    c->newcomer.reset();
    return OSA_OK;
}
