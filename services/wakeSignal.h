// A wake-up that one thread waits for and any thread, or a signal handler, gives; an
// eventfd underneath, so that the same wait can watch sockets too.
#pragma once

#include <cstddef>
#include <cstdint>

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

private:
    uniqueFd event_;
};

// The wake-up of the process's main loop: given when a thread has left it work (the
// core's output, a card interrupt) and by the stop signals.
const wakeSignal& mainLoopWake();
