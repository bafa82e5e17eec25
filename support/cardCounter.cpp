// Asking the card model for its digital capture counter.
#include "cardCounter.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hardware/cardRegisters.h"
#include "services/clock.h"

namespace {

constexpr uint32_t counterMask = 0xFFFFFF;

int64_t nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return toMicroseconds(now) / 1000;
}

}  // namespace

uniqueFd cardControlConnect(const std::string& socketPath) {
    sockaddr_un address{};
    if (socketPath.size() >= sizeof address.sun_path) return uniqueFd();
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    uniqueFd connection(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection.valid()) return uniqueFd();
    // A model whose queue of connections is full keeps the connect waiting; a signal to
    // this process ends that wait, and the connect is made again. A model that is not
    // there (no socket, nobody listening) refuses at once.
    while (connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINTR) return uniqueFd();
    }
    return connection;
}

bool cardCountersReply(int connection, std::string& reply, int timeoutMs) {
    static const char ask[] = "counters\n";
    if (send(connection, ask, sizeof ask - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof ask - 1)) return false;
    // The reply's lines end with one holding only ".". The wait is by the clock, however
    // the reply comes in pieces and whatever signals this process takes meanwhile.
    const int64_t deadlineMs = nowMs() + timeoutMs;
    reply = "\n";
    while (reply.find("\n.\n") == std::string::npos) {
        const int64_t leftMs = deadlineMs - nowMs();
        if (leftMs <= 0) return false;
        pollfd waiting{connection, POLLIN, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(leftMs));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char bytes[4096];
        const ssize_t got = read(connection, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        reply.append(bytes, static_cast<size_t>(got));
    }
    return true;
}

bool cardLossesFrom(const std::string& reply, cardLosses& losses) {
    const char* names[2] = {"analog", "digital"};
    for (int s = 0; s < 2; ++s) {
        const size_t at = reply.find(std::string(names[s]) + " blocks-captured ");
        unsigned long long captured = 0, played = 0;
        if (at == std::string::npos ||
            sscanf(reply.c_str() + at + strlen(names[s]), " blocks-captured %llu blocks-played %llu capture-losses %llu "
                   "play-underruns %llu", &captured, &played, &losses.captureLosses[s], &losses.playUnderruns[s]) != 4)
            return false;
    }
    return true;
}

bool cardDigitalCounter(int connection, uint32_t& counter, int timeoutMs) {
    cardCounterReading reading;
    if (!cardDigitalCounter(connection, reading, timeoutMs)) return false;
    counter = reading.counter;
    return true;
}

bool cardDigitalCounter(int connection, cardCounterReading& reading, int timeoutMs) {
    std::string reply;
    if (!cardCountersReply(connection, reply, timeoutMs)) return false;
    const size_t at = reply.find("digital capture-count ");
    unsigned value = 0;
    unsigned long long starts = 0;
    unsigned startedAt = 0;
    unsigned long long stillFor = 0;
    if (at == std::string::npos ||
        sscanf(reply.c_str() + at,
               "digital capture-count %u output-count %*u delay %*f capture-starts %llu started-at %u still-for %llu",
               &value, &starts, &startedAt, &stillFor) != 4)
        return false;
    reading = {value & counterMask, starts, startedAt & counterMask, stillFor};
    return true;
}

uint32_t timingReleaseTarget(uint16_t clSeq) { return (uint32_t{clSeq} * 4096u + 43008u) & counterMask; }

int32_t cardSamplesSince(int64_t monotonicUs) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int32_t>((toMicroseconds(now) - monotonicUs) * cardAudio::sampleRate / 1000000);
}
