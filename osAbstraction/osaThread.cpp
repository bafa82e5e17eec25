// Threads and their table.
#include "osAbstraction/osaThread.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>

#include "osAbstraction/osaRecord.h"
#include "osAbstraction/osaTrace.h"
#include "osAbstraction/threadStart.h"

namespace {

// Destroying the context is what waits for the thread. joinable stays false until the start has
// succeeded, so a failed creation is never joined through an unset handle.
struct threadContext {
    static constexpr int firstSlot = 0;
    pthread_t handle{};
    bool joinable = false;
    ~threadContext() {
        if (joinable) pthread_join(handle, nullptr);
    }
};

// The result with errno set to the reason, after every print that might have changed it.
osaStatus failedBecause(osaStatus status, int reason) {
    errno = reason;
    return status;
}

}  // namespace

osaStatus osaCreateThread(threadObject* thread) {
    if (!thread) {
        OSA_ERROR("no thread object provided");
        return failedBecause(OSA_INVALID, EINVAL);
    }
    if (!thread->threadFunc) {
        OSA_ERROR("no thread function provided");
        return failedBecause(OSA_INVALID, EINVAL);
    }
    thread->started = 0;
    threadContext* context = nullptr;
    const osaStatus placed = placeRecord(*thread, __func__, "No available thread context found", &context);
    // placeRecord's status is passed on unchanged; any failure but lack of memory sets EAGAIN.
    if (placed != OSA_OK) return failedBecause(placed, placed == OSA_NO_MEMORY ? ENOMEM : EAGAIN);
    const int result = osaStartThread(thread->name, &context->handle, thread->threadFunc, thread->arg);
    if (result != 0) {
        OSA_ERROR("Thread creation error %d (%s)\n", result, strerror(result));
        // Gives the slot back without a join, before errno is set, so that the clean-up cannot
        // overwrite the reason.
        osaDeleteThread(thread);
        return failedBecause(OSA_THREAD_ERROR, result);
    }
    context->joinable = true;
    thread->started = 1;
    return OSA_OK;
}

osaStatus osaDeleteThread(threadObject* thread) {
    // The table's lock is released when take returns, and the join runs as the returned context is
    // dropped, so other threads can use the table during the wait. A second delete finds no owner
    // and does nothing.
    if (thread) processTable<threadContext>().take(thread->index, thread);
    return OSA_OK;
}
