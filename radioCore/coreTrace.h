// How every core module traces: through coreLog with its source line, its source name
// and a level word of its own, at the cost of one load while the core trace flag is off.
// A source file defines `coreTraceSource`, its name, before it traces.
#pragma once

#include <cstdint>

#include "radioCore/coreHost.h"

enum coreLogLevel : uint32_t {
    CORE_LOG_ERROR = 1,  // a failure the module reports
    CORE_LOG_INFO = 2,   // a notable event
    CORE_LOG_DEBUG = 3,  // per-message detail
};

#define CORE_TRACE(level, ...)                                             \
    do {                                                                   \
        if (coreTraceFlag.load(std::memory_order_relaxed) != 0)            \
            coreLog(__LINE__, coreTraceSource, (level), __VA_ARGS__);      \
    } while (0)

// A value the core cannot put on air, said to the operator whatever the trace flag; the
// caller says it once an episode.
#define CORE_NOTICE(...) coreNotice(__LINE__, coreTraceSource, __func__, __VA_ARGS__)

// A buffer's address as the traces print it ("%x").
inline unsigned coreAddr32(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }
