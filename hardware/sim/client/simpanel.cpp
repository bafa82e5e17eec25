// simpanel: the simulated front panel as a process of its own, for a person to run beside
// the menu. It opens a pseudo-terminal, prints the port to give the menu (or links it
// where asked), and then prints the screen and the LEDs whenever they change.
// Usage: simpanel [--link path]
// Lines on standard input are keys and faults: "u", "d", "l", "r", "s" (up, down, left,
// right, select), "x" (X pressed), "X" (X released), "hold <n>" (the key-state byte),
// "silent on|off", "crc on|off", "bytes on|off", "late <ms>", "garbage".
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hardware/sim/simFrontPanel.h"

namespace {

bool flag(const std::string& word) { return word == "on"; }

// One line of standard input; false for an unknown command.
bool command(simFrontPanel& panel, const std::string& line) {
    const size_t blank = line.find(' ');
    const std::string name = line.substr(0, blank);
    const std::string argument = blank == std::string::npos ? "" : line.substr(blank + 1);
    static const std::string keyNames = "udlrsx";
    if (name.size() == 1 && keyNames.find(name[0]) != std::string::npos) {
        panel.pressKey(static_cast<uint8_t>(keyNames.find(name[0]) + 1));
    } else if (name == "X") {
        panel.pressKey(simFrontPanel::xReleased);
    } else if (name == "hold") {
        panel.setKeyState(static_cast<uint8_t>(std::strtol(argument.c_str(), nullptr, 0)));
    } else if (name == "silent") {
        panel.faultModes().silent = flag(argument);
    } else if (name == "crc") {
        panel.faultModes().badCrc = flag(argument);
    } else if (name == "bytes") {
        panel.faultModes().byteAtATime = flag(argument);
    } else if (name == "late") {
        panel.faultModes().lateUs = std::strtol(argument.c_str(), nullptr, 10) * 1000;
    } else if (name == "garbage") {
        panel.injectRaw({0xFF, 0x3F, 0x05, 0x40, 0x99});
    } else {
        return name.empty();
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    simFrontPanel panel;
    if (!panel.valid()) {
        std::perror("simpanel: no pseudo-terminal");
        return 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--link") == 0) {
        unlink(argv[2]);
        if (symlink(panel.portPath().c_str(), argv[2]) != 0) {
            std::perror("simpanel: cannot link the port");
            return 1;
        }
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: simpanel [--link path]\n");
        return 2;
    }
    std::printf("port %s\n", panel.portPath().c_str());
    std::fflush(stdout);
    std::string shown;
    std::string pending;
    bool inputOpen = true;
    for (;;) {
        pollfd fds[2] = {{panel.masterFd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        poll(fds, inputOpen ? 2 : 1, 20);
        panel.service();
        if (inputOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
            char buffer[256];
            const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0) inputOpen = false;
            else pending.append(buffer, static_cast<size_t>(got));
            for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
                const std::string line = pending.substr(0, end);
                if (!command(panel, line)) std::printf("unknown: %s\n", line.c_str());
            }
        }
        const std::string screen = panel.render();
        if (screen != shown) {
            shown = screen;
            std::printf("%s", screen.c_str());
            std::fflush(stdout);
        }
    }
}
