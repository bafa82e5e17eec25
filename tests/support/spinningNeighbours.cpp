// Spinning processes beside a test's own.
#include "spinningNeighbours.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

spinningNeighbours::spinningNeighbours(const std::string& processors, int count, int boundSeconds) {
    const std::string bound = std::to_string(boundSeconds);
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            // Nothing of the test's output: a spinner that outlived its test would hold the
            // test runner's pipe open.
            const int none = open("/dev/null", O_RDWR);
            for (int stream = 0; stream < 3 && none >= 0; ++stream) dup2(none, stream);
            execlp("taskset", "taskset", "-c", processors.c_str(), "timeout", bound.c_str(), "sh", "-c",
                   "while :; do :; done", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid > 0) pids_.push_back(pid);
    }
}

spinningNeighbours::~spinningNeighbours() {
    // taskset became timeout, which passes the signal to its shell.
    for (const pid_t pid : pids_) kill(pid, SIGTERM);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
}

std::string lastProcessors(int count) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::string list;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && count > 0; --cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        list = std::to_string(cpu) + (list.empty() ? "" : "," + list);
        --count;
    }
    return list;
}
