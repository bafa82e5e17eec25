// A process watched by a process descriptor.
#include "heldProcess.h"

#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

heldProcess::heldProcess(pid_t pid) : fd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}

bool heldProcess::ended() const {
    // The descriptor turns readable when the process ends.
    pollfd ready{fd_.get(), POLLIN, 0};
    return poll(&ready, 1, 0) == 1;
}

int heldProcess::signal(int number) const {
    return syscall(SYS_pidfd_send_signal, fd_.get(), number, nullptr, 0) == 0 ? 0 : errno;
}
