// Counts the program's heap blocks into heapAllocations and heapReleases, glibc's own
// allocator doing the work. Include it in exactly one source file of a program. A
// sanitizer build keeps its allocator, whose byte count heapNow() reads instead.
#pragma once

#include <cstddef>

#include "heapUse.h"

#ifndef QM_HEAP_ASAN
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);

void* malloc(size_t size) noexcept {
    heapAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
    heapAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
// A block moved keeps its count; realloc of null allocates, of size 0 releases.
void* realloc(void* block, size_t size) noexcept {
    if (!block) heapAllocations.fetch_add(1, std::memory_order_relaxed);
    if (block && size == 0) heapReleases.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}
void free(void* block) noexcept {
    if (block) heapReleases.fetch_add(1, std::memory_order_relaxed);
    __libc_free(block);
}
}
#endif
