// Mutexes of the OS abstraction, in a process-wide table of 64 (slot 0 included).
#pragma once

#include "osAbstraction/osaStatus.h"
#include "osAbstraction/osaTable.h"

struct mutexObject : osaRecordHead {};

// A default (non-recursive) mutex: 0; -5 without record; -3 table full; -4 no memory;
// -9 the system could not initialise it.
osaStatus osaCreateMutex(mutexObject* mutex);
// Blocks until locked: 0. A record that was not created: -5.
osaStatus osaMutexLock(mutexObject* mutex);
// Never blocks: 0 locked, -11 held elsewhere, -5 not created.
osaStatus osaMutexTryLock(mutexObject* mutex);
// 0, or -5 for a record that was not created.
osaStatus osaMutexUnlock(mutexObject* mutex);
// Destroys the mutex and frees its slot. Always 0.
osaStatus osaDeleteMutex(mutexObject* mutex);

// Holds a created mutex for the life of the guard.
class osaMutexGuard {
public:
    explicit osaMutexGuard(mutexObject& mutex) : mutex_(mutex) { osaMutexLock(&mutex_); }
    ~osaMutexGuard() { osaMutexUnlock(&mutex_); }
    osaMutexGuard(const osaMutexGuard&) = delete;
    osaMutexGuard& operator=(const osaMutexGuard&) = delete;

private:
    mutexObject& mutex_;
};

// Holds the mutex for the life of the guard only when asked to and when there is one:
// for operations whose caller may already hold it.
class osaMutexGuardIf {
public:
    osaMutexGuardIf(mutexObject* mutex, bool lock) : mutex_(lock ? mutex : nullptr) {
        if (mutex_) osaMutexLock(mutex_);
    }
    ~osaMutexGuardIf() {
        if (mutex_) osaMutexUnlock(mutex_);
    }
    osaMutexGuardIf(const osaMutexGuardIf&) = delete;
    osaMutexGuardIf& operator=(const osaMutexGuardIf&) = delete;

private:
    mutexObject* mutex_;
};
