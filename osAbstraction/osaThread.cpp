// Threads and their table.
#include "osAbstraction/osaThread.h"

#include <pthread.h>

#include "osAbstraction/osaRecord.h"
#include "osAbstraction/osaTrace.h"

namespace {

struct threadContext {
    static constexpr int firstSlot = 0;
    pthread_t handle{};
    bool joinable = false;
    ~threadContext() {
        if (joinable) pthread_join(handle, nullptr);
    }
};

}  // namespace

osaStatus osaCreateThread(threadObject* thread) {
    if (!thread) {
        OSA_ERROR("no thread object provided");
        return OSA_INVALID;
    }
    if (!thread->threadFunc) {
        OSA_ERROR("no thread function provided");
        return OSA_INVALID;
    }
    thread->started = 0;
    threadContext* context = nullptr;
    const osaStatus placed = placeRecord(*thread, __func__, "No available thread context found", &context);
    if (placed != OSA_OK) return placed;
    const int result = pthread_create(&context->handle, nullptr, thread->threadFunc, thread->arg);
    if (result != 0) {
        OSA_ERROR("Thread creation error %d\n", result);
        osaDeleteThread(thread);
        return OSA_THREAD_ERROR;
    }
    context->joinable = true;
    thread->started = 1;
    return OSA_OK;
}

osaStatus osaDeleteThread(threadObject* thread) {
    if (thread) processTable<threadContext>().take(thread->index, thread);
    return OSA_OK;
}
