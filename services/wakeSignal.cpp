// The eventfd wake-up and the main loop's instance.
#include "services/wakeSignal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "services/clock.h"

namespace {
constexpr size_t maxDescriptors = 4;
// Made before main, so that a signal handler never builds it.
const wakeSignal theMainLoopWake;
}  // namespace

wakeSignal::wakeSignal() : event_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), failure_(event_.valid() ? 0 : errno) {}

void wakeSignal::notify() const {
    const uint64_t one = 1;
    // A full counter (never reached) loses nothing a waiter needs; without a descriptor no
    // thread waits on it without a bound.
    [[maybe_unused]] const ssize_t written = write(event_.get(), &one, sizeof one);
}

void wakeSignal::clear() const {
    uint64_t value = 0;
    [[maybe_unused]] const ssize_t got = read(event_.get(), &value, sizeof value);
}

void wakeSignal::wait(int64_t timeoutUs, const int* descriptors, size_t count) const {
    pollfd watched[1 + maxDescriptors] = {};
    watched[0] = {event_.get(), POLLIN, 0};
    nfds_t n = 1;
    for (size_t i = 0; i < count && i < maxDescriptors; ++i) {
        if (descriptors[i] >= 0) watched[n++] = {descriptors[i], POLLIN, 0};
    }
    const timespec bound = timespecOfUs(timeoutUs);
    while (ppoll(watched, n, timeoutUs < 0 ? nullptr : &bound, nullptr) < 0 && errno == EINTR) {
    }
    clear();
}

const wakeSignal& mainLoopWake() { return theMainLoopWake; }

osaStatus startThreadWaitingOn(threadObject* thread, std::initializer_list<const wakeSignal*> wakes) {
    for (const wakeSignal* wake : wakes) {
        if (wake->failure() == 0) continue;
        errno = wake->failure();
        return OSA_THREAD_ERROR;
    }
    return osaCreateThread(thread);
}
