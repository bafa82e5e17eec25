// Makes one chosen allocation of the program fail: every form of operator new is replaced
// and counts from the moment a test arms it, and the k-th allocation after that returns
// null (nothrow forms) or throws. Include it in exactly one source file of a program; the
// blocks themselves come from malloc, so heapCounting.h and the sanitizers still see them.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace failingAllocation {

inline std::atomic<int64_t> untilFailure{0};  // 0: disarmed
inline std::atomic<bool> struck{false};

// The k-th allocation from now (k from 1) fails.
inline void failAt(int64_t k) {
    struck = false;
    untilFailure = k;
}
inline void disarm() { untilFailure = 0; }
// Whether the armed allocation was reached.
inline bool failed() { return struck; }

inline void* allocate(size_t size) {
    if (untilFailure.load() > 0 && untilFailure.fetch_sub(1) == 1) {
        struck = true;
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace failingAllocation

void* operator new(size_t size, const std::nothrow_t&) noexcept { return failingAllocation::allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return failingAllocation::allocate(size); }
void* operator new(size_t size) {
    void* block = failingAllocation::allocate(size);
    if (!block) throw std::bad_alloc();
    return block;
}
void* operator new[](size_t size) {
    void* block = failingAllocation::allocate(size);
    if (!block) throw std::bad_alloc();
    return block;
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
