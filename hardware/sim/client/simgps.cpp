// simgps: the simulated GPS receiver as a process of its own, on the pseudo-terminal a
// simulated card offers for its UART 0 ("gps.receiver = pty" in cardsim.cfg).
// Usage: simgps <pty> [--offset seconds] [--refuse | --silent] [--extras]
// It answers rate requests (or refuses them, or stays silent) and sends each second's
// messages at every new second of the system clock, its UTC moved by the offset.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "hardware/sim/ptyPeerPort.h"
#include "hardware/sim/simGpsReceiver.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: simgps <pty> [--offset seconds] [--refuse | --silent] [--extras]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    long offset = 0;
    simGpsReceiver::answer answer = simGpsReceiver::answer::acknowledge;
    bool extras = false;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--offset" && i + 1 < argc) {
            char* end = nullptr;
            offset = std::strtol(argv[++i], &end, 10);
            if (*end != '\0') return usage();
        } else if (option == "--refuse") {
            answer = simGpsReceiver::answer::refuse;
        } else if (option == "--silent") {
            answer = simGpsReceiver::answer::silent;
        } else if (option == "--extras") {
            extras = true;
        } else {
            return usage();
        }
    }
    const uniqueFd port = openPeerPty(argv[1]);
    if (!port.valid()) {
        std::fprintf(stderr, "simgps: cannot use %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    simGpsReceiver receiver([&port](const uint8_t* bytes, size_t count) { writeWhole(port.get(), bytes, count); });
    receiver.setAnswer(answer);
    receiver.setExtraMessages(extras);
    time_t lastSecond = std::time(nullptr);
    for (;;) {
        pollfd wait{port.get(), POLLIN, 0};
        const int ready = poll(&wait, 1, 50);
        if (ready > 0) {
            if (wait.revents & (POLLHUP | POLLERR)) return 0;  // the card's side has gone
            uint8_t bytes[256];
            const ssize_t got = read(port.get(), bytes, sizeof bytes);
            if (got > 0) receiver.heard(bytes, static_cast<size_t>(got));
        }
        const time_t now = std::time(nullptr);
        if (now != lastSecond) {
            lastSecond = now;
            receiver.second(static_cast<int64_t>(now) + offset);
        }
    }
}
