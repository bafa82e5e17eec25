// Reads the card model's counter for each timing message as it arrives and compares it
// with the message's release target.
#include "timingRelease.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "osAbstraction/uniqueFd.h"

namespace {

constexpr uint32_t timingMsg = 12;
constexpr uint32_t counterMask = 0xFFFFFF;
constexpr int replyTimeoutMs = 1000;

// The card model's digital capture counter, asked on a connection of its own; false when
// the model did not answer in time.
bool readDigitalCounter(const std::string& path, uint32_t& counter) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    uniqueFd connection(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection.valid() || connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;
    static const char ask[] = "counters\n";
    if (send(connection.get(), ask, sizeof ask - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof ask - 1)) return false;
    std::string reply;
    while (reply.find("\n.\n") == std::string::npos) {
        pollfd waiting{connection.get(), POLLIN, 0};
        if (poll(&waiting, 1, replyTimeoutMs) <= 0) return false;
        char bytes[4096];
        const ssize_t got = read(connection.get(), bytes, sizeof bytes);
        if (got <= 0) return false;
        reply.append(bytes, static_cast<size_t>(got));
    }
    const size_t at = reply.find("digital capture-count ");
    unsigned value = 0;
    if (at == std::string::npos || sscanf(reply.c_str() + at, "digital capture-count %u", &value) != 1) return false;
    counter = value & counterMask;
    return true;
}

// The target of a timing message: 10.5 blocks after the start of the block it numbers.
uint32_t releaseTarget(uint16_t clSeq) { return (uint32_t{clSeq} * 4096u + 43008u) & counterMask; }

// counter - target of two 24-bit values, -2^23 to 2^23 - 1.
int32_t lateness(uint32_t counter, uint32_t target) {
    const uint32_t d = (counter - target) & counterMask;
    return static_cast<int32_t>(d & 0x800000u ? d | ~counterMask : d);
}

}  // namespace

void timingReleaseCheck::arrived(const exciterPacket& packet) {
    if (!packet.wellFormed || packet.clMsg != timingMsg) return;
    uint32_t counter = 0;
    const bool read = readDigitalCounter(socket_, counter);
    std::lock_guard<std::mutex> held(mutex_);
    if (!read) {
        ++counts_.unread;
        return;
    }
    const int32_t late = lateness(counter, releaseTarget(packet.clSeq));
    if (counts_.checked == 0 || late < counts_.minLateness) counts_.minLateness = late;
    if (counts_.checked == 0 || late > counts_.maxLateness) counts_.maxLateness = late;
    ++counts_.checked;
    if (late < 0) ++counts_.early;
}

timingReleaseCheck::summary timingReleaseCheck::counts() {
    std::lock_guard<std::mutex> held(mutex_);
    return counts_;
}
