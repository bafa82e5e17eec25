// Spinning processes beside a test's own.
#include "spinningNeighbours.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace {

// The processors of a list such as "6,7".
cpu_set_t processorSet(const std::string& processors) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::istringstream list(processors);
    for (std::string cpu; std::getline(list, cpu, ',');) CPU_SET(static_cast<size_t>(std::stoi(cpu)), &set);
    return set;
}

}  // namespace

spinningNeighbours::spinningNeighbours(const std::string& processors, int count, int boundSeconds) {
    const cpu_set_t set = processorSet(processors);
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            // The spinner is this process itself, not a program it starts, so that no stop
            // can leave a grandchild spinning; only calls safe after a fork. Nothing of the
            // test's output, which its runner waits on, stays open in it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int none = open("/dev/null", O_RDWR);
            for (int stream = 0; stream < 3 && none >= 0; ++stream) dup2(none, stream);
            sched_setaffinity(0, sizeof set, &set);
            alarm(static_cast<unsigned>(boundSeconds));
            for (volatile unsigned long spins = 0;; spins = spins + 1) {
            }
        }
        if (pid > 0) pids_.push_back(pid);
    }
}

spinningNeighbours::~spinningNeighbours() {
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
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
