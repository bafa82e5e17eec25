// A process a test watches by a process descriptor rather than by its id, so that what
// it learns is of that process even once its id has passed to another.
#pragma once

#include <sys/types.h>

#include "osAbstraction/uniqueFd.h"

class heldProcess {
public:
    explicit heldProcess(pid_t pid);
    // Whether the process was still there to be held.
    bool valid() const { return fd_.valid(); }
    // Whether it has ended, reaped or not; it is not waited for.
    bool ended() const;
    // Sends it the signal; 0 or the system's error number.
    int signal(int number) const;

private:
    uniqueFd fd_;
};
