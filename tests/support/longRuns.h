// The one switch by which the long tests (the whole-core soak, the shared-memory commit
// race, the forked writer restarts) run shorter in the sanitizer trees, whose checks make
// every call many times slower: the full count in the release tree, a quarter there.
// Header-only.
#pragma once

#include <cstdint>

#include "heapUse.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QM_TSAN_BUILD 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QM_TSAN_BUILD 1
#endif

constexpr bool underSanitizer() {
#ifdef QM_TSAN_BUILD
    return true;
#else
    return heapUnderSanitizer();
#endif
}

constexpr uint64_t longRun(uint64_t full) { return underSanitizer() ? full / 4 : full; }
