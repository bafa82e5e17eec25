// Busy processes pinned to cores, bounded in time.
#include "spinningLoad.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// Forks children that turn into taskset, then timeout, then a looping shell, and keeps their pids
// for the destructor to signal and reap.
spinningLoad::spinningLoad(const std::string& cores, int processes, int seconds) {
    const std::string bound = std::to_string(seconds);
    for (int i = 0; i < processes; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            execlp("taskset", "taskset", "-c", cores.c_str(), "timeout", bound.c_str(), "sh", "-c",
                   "while :; do :; done", static_cast<char*>(nullptr));
            // Reached only when execlp fails; _exit skips the exit handlers inherited from the
            // test.
            _exit(127);
        }
        if (pid > 0) spinners_.push_back(pid);
    }
}

spinningLoad::~spinningLoad() {
    // timeout passes its SIGTERM on to the spinning shell.
    for (const pid_t pid : spinners_) kill(pid, SIGTERM);
    // Waiting starts after all are signalled, so they end side by side.
    for (const pid_t pid : spinners_) waitpid(pid, nullptr, 0);
}

std::string spinningLoad::lastTwoCores() {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    // Also covers sysconf failing with -1.
    if (cores < 2) return "0";
    return std::to_string(cores - 2) + "," + std::to_string(cores - 1);
}
