// The exciter's end of a TCP link: the link request is taken whole, so that a close
// after it ends the connection in order rather than resetting it over unread bytes.
#include "rawExciter.h"

#include <sys/socket.h>

#include <algorithm>

#include "loopback.h"
#include "osAbstraction/byteOrder.h"

namespace {

constexpr size_t aflHeaderBytes = 10;
constexpr size_t bytesBesideAflLength = 12;  // AFL LEN counts neither its header nor the check word

// Reads until the stream holds n bytes; false when they did not come in time.
bool readUpTo(int fd, std::vector<uint8_t>& stream, size_t n, int timeoutMs) {
    while (stream.size() < n) {
        if (!waitReadable(fd, timeoutMs)) return false;
        uint8_t buffer[256];
        const ssize_t got = recv(fd, buffer, std::min(sizeof buffer, n - stream.size()), 0);
        if (got <= 0) return false;
        stream.insert(stream.end(), buffer, buffer + got);
    }
    return true;
}

}  // namespace

uniqueFd acceptLinkRequest(int listener, int timeoutMs) {
    if (!waitReadable(listener, timeoutMs)) return uniqueFd();
    uniqueFd connection(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    std::vector<uint8_t> request;
    if (!connection.valid() || !readUpTo(connection.get(), request, aflHeaderBytes, timeoutMs)) return uniqueFd();
    const size_t whole = size_t{loadBe32(&request[2])} + bytesBesideAflLength;
    if (!readUpTo(connection.get(), request, whole, timeoutMs)) return uniqueFd();
    return connection;
}

std::vector<uint8_t> cutShort(const std::vector<uint8_t>& packet, size_t n) {
    const auto end = static_cast<std::ptrdiff_t>(std::min(n, packet.size()));
    return std::vector<uint8_t>(packet.begin(), packet.begin() + end);
}
