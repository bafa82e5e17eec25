// Key-to-screen latency of the terminal form of the menu: the form runs in a child process
// on a pseudo-terminal (TERM=xterm, 80 x 24) over the control unit's menu table; the
// parent types Down and Up in turn and times each key until the terminal receives the
// moved selection marker. Once with the control unit's idle pass of 5 ms between polls,
// once polling without a pause (the form's own cost). Prints the figures.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "config/videvi_config.h"
#include "services/errTrcLog.h"
#include "qmCU/cuMenuTables.h"
#include "ui/treeEditorCnsl.h"

namespace {

using steady = std::chrono::steady_clock;

[[noreturn]] void runForm(const char* slaveName, int passUs) {
    setsid();
    const int slave = open(slaveName, O_RDWR);
    if (slave < 0) _exit(2);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    setenv("TERM", "xterm", 1);
    ErrTrcLog log;
    videvi_config cfg;
    cfg.addAllConfigItems();
    treeEditorCnsl form;
    if (form.TreeEditInit(&cfg, cuMenuTable, &log, 3, 1, 0, 20, nullptr, 0, 2, nullptr) != 0) _exit(3);
    const auto end = steady::now() + std::chrono::minutes(2);
    while (steady::now() < end) {
        form.pollEditor();
        form.clearChangedItems();
        if (passUs > 0) usleep(static_cast<useconds_t>(passUs));
    }
    _exit(0);
}

// Reads what the terminal receives until the text arrives; false after the deadline.
bool readUntil(int master, const std::string& text, std::string& seen, int deadlineMs = 5000) {
    const auto end = steady::now() + std::chrono::milliseconds(deadlineMs);
    while (seen.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - steady::now()).count();
        if (left <= 0) return false;
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

void measure(int passUs, int keys) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        perror("pseudo-terminal");
        return;
    }
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    ioctl(master, TIOCSWINSZ, &size);
    const std::string slaveName = ptsname(master);
    const pid_t child = fork();
    if (child == 0) runForm(slaveName.c_str(), passUs);

    std::string seen;
    std::vector<double> latencies;
    if (readUntil(master, "MAIN MENU", seen)) {
        for (int i = 0; i < keys; ++i) {
            seen.clear();
            const char* key = i % 2 == 0 ? "\x1bOB" : "\x1bOA";  // Down and Up in keypad mode
            const auto start = steady::now();
            if (write(master, key, 3) != 3 || !readUntil(master, "->", seen)) break;
            latencies.push_back(std::chrono::duration<double, std::micro>(steady::now() - start).count());
            // Let the rest of the redraw arrive before the next key.
            readUntil(master, "\x01", seen, 2);
        }
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    close(master);
    if (latencies.empty()) {
        printf("pass %5d us: no key reached the screen\n", passUs);
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) { return latencies[static_cast<size_t>(q * static_cast<double>(latencies.size() - 1))]; };
    printf("pass %5d us: %zu keys  median %8.1f us  p90 %8.1f us  p99 %8.1f us  max %8.1f us\n", passUs,
           latencies.size(), at(0.5), at(0.9), at(0.99), latencies.back());
}

}  // namespace

int main() {
    printf("Key-to-screen latency of the terminal menu (Down/Up, 80 x 24 xterm on a pseudo-terminal)\n");
    measure(5000, 400);
    measure(0, 2000);
    return 0;
}
