// Result codes of every OS abstraction operation: 0 for success, negative for errors.
#pragma once

#include <cstdint>

using osaStatus = int32_t;

constexpr osaStatus OSA_OK = 0;
constexpr osaStatus OSA_ERROR = -1;             // not open, send failed, read error while flushing
constexpr osaStatus OSA_TCP_CLOSED = -2;        // the TCP peer closed (or reset) the connection
constexpr osaStatus OSA_NO_CONTEXT = -3;        // no free slot in the table
constexpr osaStatus OSA_NO_MEMORY = -4;         // allocation failed
constexpr osaStatus OSA_INVALID = -5;           // missing or bad object, index or type
constexpr osaStatus OSA_SOCKET_ERROR = -6;      // a socket call failed
constexpr osaStatus OSA_READ_OVERFLOW = -7;     // a datagram larger than the receive ring
constexpr osaStatus OSA_THREAD_ERROR = -8;      // thread creation failed
constexpr osaStatus OSA_MUTEX_ERROR = -9;       // mutex initialisation failed
constexpr osaStatus OSA_IN_PROGRESS = -10;      // a non-blocking TCP connect is still under way
constexpr osaStatus OSA_MUTEX_BUSY = -11;       // try-lock found the mutex locked
constexpr osaStatus OSA_SEM_ERROR = -12;        // semaphore initialisation or wait failed
constexpr osaStatus OSA_SEM_WOULD_BLOCK = -13;  // try-wait found the semaphore at zero
