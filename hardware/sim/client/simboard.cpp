// simboard: the simulated interface board as a process of its own, on the pseudo-terminal
// a simulated card offers for its UART 1 ("interface.board = pty" in cardsim.cfg).
// Usage: simboard <pty> [--version n] [--inputs hex] [--delay-ms n] [--silent]
//                       [--watchdog-ms n] [--shutdown-ms n]
// Lines on standard input drive it: "inputs <hex>", "request", "power-request",
// "power-command", "readback", "spoil checksum|truncated", "silent on|off". What the
// board does of its own is one line each on standard output: "watchdog fired",
// "power off", "restart", and "heard <type>" for each frame of the unit.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hardware/sim/ptyPeerPort.h"
#include "hardware/sim/simInterfaceBoard.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: simboard <pty> [--version n] [--inputs hex] [--delay-ms n] [--silent] [--watchdog-ms n] "
                 "[--shutdown-ms n]\n");
    return 2;
}

bool number(const char* text, int base, long* value) {
    char* end = nullptr;
    errno = 0;
    *value = std::strtol(text, &end, base);
    return errno == 0 && end != text && *end == '\0' && *value >= 0;
}

const char* eventText(simInterfaceBoard::eventKind kind) {
    switch (kind) {
    case simInterfaceBoard::eventKind::watchdogFired:
        return "watchdog fired";
    case simInterfaceBoard::eventKind::powerOff:
        return "power off";
    case simInterfaceBoard::eventKind::restart:
        return "restart";
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const uniqueFd port = openPeerPty(argv[1]);
    if (!port.valid()) {
        std::fprintf(stderr, "simboard: cannot use %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    simInterfaceBoard board([&port](const uint8_t* bytes, size_t count) { writeWhole(port.get(), bytes, count); });
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        long value = 0;
        if (option == "--silent") {
            board.setSilent(true);
        } else if (i + 1 >= argc) {
            return usage();
        } else if (option == "--version" && number(argv[i + 1], 10, &value) && value <= 255) {
            board.setVersion(static_cast<uint8_t>(value));
        } else if (option == "--inputs" && number(argv[i + 1], 16, &value) && value <= 0xFFFF) {
            board.setInputs(static_cast<uint16_t>(value));
        } else if (option == "--delay-ms" && number(argv[i + 1], 10, &value)) {
            board.setAnswerDelayUs(value * 1000);
        } else if (option == "--watchdog-ms" && number(argv[i + 1], 10, &value)) {
            board.setWatchdogPeriodUs(value * 1000);
        } else if (option == "--shutdown-ms" && number(argv[i + 1], 10, &value)) {
            board.setShutdownDelayUs(value * 1000);
        } else {
            return usage();
        }
        if (option != "--silent") ++i;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    size_t typesTold = 0;
    size_t eventsTold = 0;
    std::string line;
    bool input = true;
    for (;;) {
        pollfd wait[2] = {{port.get(), POLLIN, 0}, {STDIN_FILENO, static_cast<short>(input ? POLLIN : 0), 0}};
        if (poll(wait, 2, 10) > 0) {
            if (wait[0].revents & (POLLHUP | POLLERR)) return 0;  // the card's side has gone
            uint8_t bytes[256];
            if (wait[0].revents & POLLIN) {
                const ssize_t got = read(port.get(), bytes, sizeof bytes);
                if (got > 0) board.heard(bytes, static_cast<size_t>(got));
            }
            if (wait[1].revents & (POLLIN | POLLHUP)) {
                char text[256];
                const ssize_t got = read(STDIN_FILENO, text, sizeof text);
                if (got <= 0) input = false;
                for (ssize_t k = 0; k < got; ++k) {
                    if (text[k] != '\n') {
                        if (line.size() < 200) line += text[k];
                        continue;
                    }
                    if (!runBoardCommand(board, line)) std::printf("unknown command: %s\n", line.c_str());
                    line.clear();
                }
            }
        }
        board.poll();
        const std::vector<int> types = board.heardTypes();
        for (; typesTold < types.size(); ++typesTold) std::printf("heard %d\n", types[typesTold]);
        const std::vector<simInterfaceBoard::event> events = board.events();
        for (; eventsTold < events.size(); ++eventsTold) std::printf("%s\n", eventText(events[eventsTold].kind));
    }
}
