// Threads of the OS abstraction: the threads of the programs' components start here, in
// a slot of a process-wide table of 64 (slot 0 included), through the process's starter
// (osAbstraction/threadStart.h).
#pragma once

#include <cstdint>

#include "osAbstraction/osaStatus.h"
#include "osAbstraction/osaTable.h"

using osaThreadFunction = void* (*)(void* argument);

struct threadObject : osaRecordHead {
    int32_t started = 0;  // set once the thread runs; stays set after it ends
    void* arg = nullptr;
    osaThreadFunction threadFunc = nullptr;
    const char* name = nullptr;  // the thread's name from its start, or none
};

// Starts the thread function with its argument, default attributes: 0; -5 without record
// or function; -3 table full; -4 no memory; -8 the system refused the thread. On failure
// errno holds the reason (EAGAIN for a full table), for the caller's report.
osaStatus osaCreateThread(threadObject* thread);
// Waits for a started thread to end, then frees its slot. Always 0.
osaStatus osaDeleteThread(threadObject* thread);
