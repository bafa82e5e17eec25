// Semaphores and their table.
#include "osAbstraction/osaSemaphore.h"

#include <cerrno>
#include <semaphore.h>

#include "osAbstraction/osaRecord.h"
#include "osAbstraction/osaTrace.h"

namespace {

// Gives callers counting semaphores built on POSIX unnamed ones. Creation first places a context
// for the caller's record in the process-wide table and then initialises the system semaphore
// inside it, so a failed initialisation has to give the slot back. Wait, try-wait and post look
// the context up anew through the record on each call, and refuse a record without one. Deletion
// takes the context out of the table, and the destructor calls sem_destroy only where sem_init had
// succeeded.
struct semaphoreContext {
    static constexpr int firstSlot = 0;
    sem_t semaphore{};
    bool initialised = false;
    ~semaphoreContext() {
        if (initialised) sem_destroy(&semaphore);
    }
};

// The system semaphore of a created record, else null.
sem_t* systemSemaphore(const semaphoreObject* record, const char* operation) {
    semaphoreContext* context = createdContext<semaphoreContext>(record, operation, "semaphore");
    return context ? &context->semaphore : nullptr;
}

}  // namespace

osaStatus osaCreateSemaphore(semaphoreObject* semaphore, uint32_t initialCount) {
    if (!semaphore) {
        OSA_ERROR("%s", "");
        return OSA_INVALID;
    }
    semaphoreContext* context = nullptr;
    const osaStatus placed = placeRecord(*semaphore, __func__, "No available semaphore context found", &context);
    if (placed != OSA_OK) return placed;
    // The 0 shares the semaphore among the threads of this process only. A count above
    // SEM_VALUE_MAX is refused here.
    if (sem_init(&context->semaphore, 0, initialCount) != 0) {
        OSA_ERROR("failed SEMAPHORE initialization (%d)", errno);
        // Gives back the slot taken above; initialised is still false, so the destructor skips
        // sem_destroy.
        osaDeleteSemaphore(semaphore);
        return OSA_SEM_ERROR;
    }
    context->initialised = true;
    return OSA_OK;
}

osaStatus osaSemWait(semaphoreObject* semaphore) {
    sem_t* s = systemSemaphore(semaphore, __func__);
    if (!s) return OSA_INVALID;
    // A signal handler can interrupt the wait without the count having been lowered, so EINTR
    // waits again.
    while (sem_wait(s) != 0) {
        if (errno != EINTR) return OSA_SEM_ERROR;
    }
    return OSA_OK;
}

osaStatus osaSemTryWait(semaphoreObject* semaphore) {
    sem_t* s = systemSemaphore(semaphore, __func__);
    if (!s) return OSA_INVALID;
    while (sem_trywait(s) != 0) {
        // EAGAIN is the normal answer for a count of 0, so it gets a status of its own.
        if (errno == EAGAIN) return OSA_SEM_WOULD_BLOCK;
        if (errno != EINTR) return OSA_SEM_ERROR;
    }
    return OSA_OK;
}

osaStatus osaSemPost(semaphoreObject* semaphore) {
    sem_t* s = systemSemaphore(semaphore, __func__);
    if (!s) return OSA_INVALID;
    sem_post(s);
    return OSA_OK;
}

osaStatus osaDeleteSemaphore(semaphoreObject* semaphore) {
    if (semaphore) processTable<semaphoreContext>().take(semaphore->index, semaphore);
    return OSA_OK;
}
