// A wake-up that one thread waits for and any thread, or a signal handler, gives; an
// eventfd underneath, so that the same wait can watch sockets too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "osAbstraction/osaThread.h"
#include "osAbstraction/uniqueFd.h"

class wakeSignal {
public:
    wakeSignal();
    wakeSignal(const wakeSignal&) = delete;
    wakeSignal& operator=(const wakeSignal&) = delete;

    // Async-signal-safe.
    void notify() const;
    // Waits until notified, one of the descriptors is readable, or timeoutUs has passed
    // (a negative time-out waits without bound). Takes the notification.
    void wait(int64_t timeoutUs, const int* descriptors = nullptr, size_t count = 0) const;
    // Takes a notification that is there, without waiting.
    void clear() const;
    // 0 when its descriptor was made; else the error number of the refusal (a process
    // without a descriptor left): nothing could then end a wait on it.
    int failure() const { return failure_; }

private:
    uniqueFd event_;
    int failure_;
};

// Starts a thread that waits on the wake-ups, as osaCreateThread does, unless one of them
// could not be made: the start is then refused, with errno set to that wake-up's failure,
// for the caller to report as any other refused start.
osaStatus startThreadWaitingOn(threadObject* thread, std::initializer_list<const wakeSignal*> wakes);

// The wake-up of the process's main loop: given when a thread has left it work (the
// core's output, a card interrupt) and by the stop signals.
const wakeSignal& mainLoopWake();
