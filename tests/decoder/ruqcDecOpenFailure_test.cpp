// Opening the monitor decoder when the heap refuses: each allocation of an open fails in
// turn. Whatever fails (a concealment object, a part of the SBR stage, the object itself),
// open returns null with everything it built freed, and no exception leaves it.
#include "decoder/interface/ruqcDec.h"

#include "heapUse.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

// The replacement pairs malloc with free itself; gcc cannot see that across the pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

// Allocations left before one is refused; negative: none refused.
int64_t allocationsLeft = -1;

}  // namespace

namespace {

// Null for a refused allocation.
void* allocate(std::size_t size) {
    if (allocationsLeft == 0) {
        allocationsLeft = -1;
        return nullptr;
    }
    if (allocationsLeft > 0) --allocationsLeft;
    return std::malloc(size ? size : 1);
}

}  // namespace

// Every form of new and delete, so that none is left to the runtime's (or a sanitizer's)
// own allocator.
void* operator new(std::size_t size) {
    if (void* block = allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

TEST(ruqcDecOpenFailure, everyRefusedAllocationGivesNullAndLeavesNothing) {
    int32_t refusals = 0;
    for (int64_t n = 0;; ++n) {
        const heapMark before = heapNow();
        allocationsLeft = n;
        ruqcDec_t* decoder = nullptr;
        EXPECT_NO_THROW(decoder = ruqcDecOpen(1, 1, 0, 5)) << "allocation " << n;
        const bool refused = allocationsLeft == -1;
        allocationsLeft = -1;
        if (!refused) {
            // Every allocation of the open was granted: the decoder works.
            ASSERT_NE(decoder, nullptr);
            std::vector<int16_t> out(RUQC_DEC_OUT_SAMPLES);
            const uint8_t byte = 0;
            EXPECT_GE(ruqcDecDecode(decoder, &byte, 1, 1, &byte, 1, 1, out.data()), 0);
            EXPECT_EQ(ruqcDecClose(&decoder), RUQC_DEC_OK);
            break;
        }
        ++refusals;
        EXPECT_EQ(decoder, nullptr) << "allocation " << n;
        if (heapUnderSanitizer()) {
            EXPECT_EQ(heapNow().held, before.held) << "allocation " << n;
        }
    }
    EXPECT_GT(refusals, 5);
}

}  // namespace
