// The socket receive ring fed by a peer in pieces: a TCP client socket over loopback with
// a ring of a depth the input picks, and a peer that sends the input's bytes in pieces
// between peeks and reads of sizes the input picks. Whatever the pieces, the ring hands
// out exactly what the peer sent, in order, and the peer's close once all was read.
#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

#include "osAbstraction/osaSocket.h"
#include "osAbstraction/uniqueFd.h"

namespace {

constexpr int mostDrainReads = 1000;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// The peer's side: a listening socket on loopback for the life of the process.
struct listener {
    listener() {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof local;
        check(socketFd.valid() && bind(socketFd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
              listen(socketFd.get(), 1) == 0 &&
              getsockname(socketFd.get(), reinterpret_cast<sockaddr*>(&local), &length) == 0);
        port = ntohs(local.sin_port);
    }
    uniqueFd socketFd{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    uint16_t port = 0;
};

// Opens the client socket with the ring depth and connects it; the peer's end of the
// connection, or an invalid one.
uniqueFd connectClient(sockObject& client, const listener& peer, int32_t depth, bool selectMode) {
    client.type = OSA_TCP_CLIENT;
    client.ipAddr[0] = 127;
    client.ipAddr[3] = 1;
    client.remotePort = peer.port;
    client.rxDepth = depth;
    client.selectMode = selectMode ? 1 : 0;
    if (osaSockOpen(&client) != OSA_OK) return uniqueFd();
    osaStatus connecting = osaSockConnect(&client);
    pollfd waiting{peer.socketFd.get(), POLLIN, 0};
    if (poll(&waiting, 1, 5000) <= 0) return uniqueFd();
    uniqueFd accepted(accept4(peer.socketFd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    for (int tries = 0; tries < 1000 && connecting == OSA_IN_PROGRESS; ++tries) {
        poll(nullptr, 0, 1);
        connecting = osaSockConnect(&client);
    }
    return client.isConnected ? std::move(accepted) : uniqueFd();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;
    static listener peer;
    if (size < 2) return 0;
    sockObject client;
    uniqueFd peerEnd = connectClient(client, peer, 2 + data[0] % 300, data[1] & 1);
    check(peerEnd.valid());

    std::vector<uint8_t> sent;
    std::vector<uint8_t> received;
    uint8_t buffer[512];
    const auto take = [&](int32_t length) {
        const int32_t n = osaSockRead(&client, buffer, length);
        if (n > 0) received.insert(received.end(), buffer, buffer + n);
        return n;
    };
    for (size_t at = 2; at < size;) {
        const uint8_t op = data[at++];
        const uint32_t amount = op >> 2;
        switch (op & 3) {
        case 0: {  // the peer sends a piece of the input
            const size_t piece = std::min<size_t>(amount + 1, size - at);
            check(send(peerEnd.get(), data + at, piece, MSG_NOSIGNAL) == static_cast<ssize_t>(piece));
            sent.insert(sent.end(), data + at, data + at + piece);
            at += piece;
            break;
        }
        case 1:
            check(osaSockPeek(&client) >= 0);
            break;
        case 2:
            check(take(static_cast<int32_t>(amount)) >= 0);
            break;
        default:
            check(take(-1) >= 0);
            break;
        }
        check(received.size() <= sent.size() && std::equal(received.begin(), received.end(), sent.begin()));
    }

    // The close travels behind the bytes; each wait for it has a deadline.
    shutdown(peerEnd.get(), SHUT_WR);
    int32_t last = 0;
    for (int reads = 0; reads < mostDrainReads && last != OSA_TCP_CLOSED; ++reads) {
        last = take(sizeof buffer);
        if (last == 0) {
            pollfd arriving{osaGetFileDescriptor(&client), POLLIN, 0};
            poll(&arriving, 1, 100);
        }
    }
    check(last == OSA_TCP_CLOSED);
    check(received == sent);
    osaSockClose(&client);
    return 0;
}
