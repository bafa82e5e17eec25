// The heap the program uses, for checks and figures that the code under measure keeps
// nothing on it: the blocks allocated and still held, as heapCounting.h counts them, or
// in a sanitizer build the bytes in use as its allocator reports them. Header-only.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_HEAP_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QM_HEAP_ASAN 1
#endif
#ifdef QM_HEAP_ASAN
#include <sanitizer/allocator_interface.h>
#endif

// True in a build whose allocator and checks make every call many times slower.
constexpr bool heapUnderSanitizer() {
#ifdef QM_HEAP_ASAN
    return true;
#else
    return false;
#endif
}

// Blocks allocated and released since the start; both stay 0 unless the program includes
// heapCounting.h.
inline std::atomic<uint64_t> heapAllocations{0};
inline std::atomic<uint64_t> heapReleases{0};

struct heapMark {
    uint64_t allocations;
    int64_t held;  // blocks held, or under a sanitizer the bytes in use
};

inline heapMark heapNow() {
    const uint64_t allocations = heapAllocations.load();
#ifdef QM_HEAP_ASAN
    return {allocations, static_cast<int64_t>(__sanitizer_get_current_allocated_bytes())};
#else
    return {allocations, static_cast<int64_t>(allocations - heapReleases.load())};
#endif
}

// Bytes glibc's allocator has handed out, on its heap and in mappings of their own (not
// meaningful under a sanitizer, whose allocator is its own).
inline int64_t heapBytesInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

// The heap the owner make() returns holds while it lives: blocks (bytes under a sanitizer)
// and bytes.
struct heapHeld {
    int64_t blocks;
    int64_t bytes;
};
template <typename Make>
heapHeld heapHeldBy(Make make) {
    const heapMark before = heapNow();
    const int64_t bytesBefore = heapBytesInUse();
    const auto owner = make();
    return {heapNow().held - before.held, heapBytesInUse() - bytesBefore};
}
