// Mutexes and their table.
#include "osAbstraction/osaMutex.h"

#include <pthread.h>

#include "osAbstraction/osaRecord.h"
#include "osAbstraction/osaTrace.h"

namespace {

// Keeps each system mutex in a context held by a process-wide table, while callers hold only a
// record that leads to it. Creation places the record first and initialises the mutex second;
// lock, try-lock and unlock look the context up on each call and refuse a record that was not
// created. The flag makes the destructor destroy only a mutex whose initialisation succeeded.
struct mutexContext {
    static constexpr int firstSlot = 0;
    pthread_mutex_t mutex{};
    bool initialised = false;
    ~mutexContext() {
        if (initialised) pthread_mutex_destroy(&mutex);
    }
};

// The system mutex of a created record, else null.
pthread_mutex_t* systemMutex(const mutexObject* record, const char* operation) {
    mutexContext* context = createdContext<mutexContext>(record, operation, "mutex");
    return context ? &context->mutex : nullptr;
}

}  // namespace

osaStatus osaCreateMutex(mutexObject* mutex) {
    if (!mutex) {
        OSA_ERROR("no mutex object provided");
        return OSA_INVALID;
    }
    mutexContext* context = nullptr;
    const osaStatus placed = placeRecord(*mutex, __func__, "No available mutex context found", &context);
    if (placed != OSA_OK) return placed;
    const int result = pthread_mutex_init(&context->mutex, nullptr);
    if (result != 0) {
        OSA_ERROR("failed MUTEX initialization (%d)", result);
        // The record already occupies a slot here, so it is taken out again; initialised is still
        // false, so the destructor leaves the failed mutex alone.
        osaDeleteMutex(mutex);
        return OSA_MUTEX_ERROR;
    }
    context->initialised = true;
    return OSA_OK;
}

osaStatus osaMutexLock(mutexObject* mutex) {
    pthread_mutex_t* m = systemMutex(mutex, __func__);
    if (!m) return OSA_INVALID;
    pthread_mutex_lock(m);
    return OSA_OK;
}

osaStatus osaMutexTryLock(mutexObject* mutex) {
    pthread_mutex_t* m = systemMutex(mutex, __func__);
    if (!m) return OSA_INVALID;
    // Each non-zero result of the system call is reported as busy, whatever its cause.
    return pthread_mutex_trylock(m) == 0 ? OSA_OK : OSA_MUTEX_BUSY;
}

osaStatus osaMutexUnlock(mutexObject* mutex) {
    pthread_mutex_t* m = systemMutex(mutex, __func__);
    if (!m) return OSA_INVALID;
    pthread_mutex_unlock(m);
    return OSA_OK;
}

osaStatus osaDeleteMutex(mutexObject* mutex) {
    // A null record is accepted and does nothing.
    if (mutex) processTable<mutexContext>().take(mutex->index, mutex);
    return OSA_OK;
}
