// Unnamed, process-local counting semaphores of the OS abstraction, in a process-wide
// table of 64 (slot 0 included).
#pragma once

#include <cstdint>

#include "osAbstraction/osaStatus.h"
#include "osAbstraction/osaTable.h"

struct semaphoreObject : osaRecordHead {};

// 0; -5 without record; -3 table full; -4 no memory; -12 the system refused the count.
osaStatus osaCreateSemaphore(semaphoreObject* semaphore, uint32_t initialCount);
// Blocks until the count is above 0, then lowers it: 0; -12 on failure; -5 not created.
osaStatus osaSemWait(semaphoreObject* semaphore);
// Never blocks: 0 taken, -13 the count was 0, -12 other failure, -5 not created.
osaStatus osaSemTryWait(semaphoreObject* semaphore);
// Raises the count: 0, or -5 for a record that was not created.
osaStatus osaSemPost(semaphoreObject* semaphore);
// Destroys the semaphore and frees its slot. Always 0.
osaStatus osaDeleteSemaphore(semaphoreObject* semaphore);
