// Making and freeing the parametric stereo decoder: a refused allocation at any step gives
// the error record and frees what was made (the leak checker of the sanitizer build watches),
// a layout the parameter bands do not fit is refused, and a fresh decoder starts from zero.
#include "decoder/ps/psDecoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

namespace {

// Non-throwing allocations left before one is refused; negative: none is refused.
int32_t allocationsBeforeRefusal = -1;

bool refuseThisAllocation() {
    if (allocationsBeforeRefusal < 0) return false;
    return allocationsBeforeRefusal-- == 0;
}

}  // namespace

// The decoder allocates through the non-throwing forms; these refuse on demand and otherwise
// take the ordinary allocation, so that the ordinary release matches.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (refuseThisAllocation()) return nullptr;
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (refuseThisAllocation()) return nullptr;
    try {
        return ::operator new[](size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace {

TEST(PsDecoderCreate, EveryRefusedAllocationGivesTheErrorRecord) {
    int32_t refusals = 0;
    for (int32_t step = 0; step < 32; ++step) {
        std::unique_ptr<PsDecoder> ps;
        createPsDecoder(ps, 44100, 64, 32);  // a decoder already there is dropped on failure
        ASSERT_NE(nullptr, ps);
        allocationsBeforeRefusal = step;
        const SbrErrorRecord* error = createPsDecoder(ps, 44100, 64, 32);
        const bool refused = allocationsBeforeRefusal < 0;
        allocationsBeforeRefusal = -1;
        if (!refused) {
            EXPECT_EQ(nullptr, error) << "step " << step;
            EXPECT_NE(nullptr, ps);
            break;
        }
        ++refusals;
        ASSERT_NE(nullptr, error) << "refused at step " << step;
        EXPECT_STREQ("genericError", error->name);
        EXPECT_EQ(nullptr, ps) << "refused at step " << step;
    }
    // The object, its fractional line, three link lines and the ring.
    EXPECT_EQ(6, refusals);
}

TEST(PsDecoderCreate, LayoutsAndRates) {
    struct layoutCase {
        int32_t rate, bands, slots;
        bool made;
    };
    const layoutCase cases[] = {
        {44100, 64, 32, true}, {8000, 64, 32, true},  // the ring keeps one slot below 32 kHz
        {96000, 64, 32, true}, {44100, 32, 32, false}, {44100, 64, 16, false}, {44100, 128, 64, false},
    };
    for (const layoutCase& c : cases) {
        std::unique_ptr<PsDecoder> ps;
        const SbrErrorRecord* error = createPsDecoder(ps, c.rate, c.bands, c.slots);
        EXPECT_EQ(c.made, error == nullptr) << c.rate << " Hz, " << c.bands << " x " << c.slots;
        EXPECT_EQ(c.made, ps != nullptr);
        if (!ps) continue;
        // A fresh decoder: no parameters yet, and a frame runs through its lines and ring.
        for (int32_t b = 0; b < PS_IID_BANDS; ++b) EXPECT_EQ(0, ps->iidIndex()[b]);
        for (int32_t b = 0; b < PS_ICC_BANDS; ++b) EXPECT_EQ(0.0f, ps->iccValue()[b]);
        std::vector<float> store(4 * 32 * 64, 1.0f);
        std::vector<float*> rows[4];
        for (int32_t a = 0; a < 4; ++a)
            for (int32_t n = 0; n < 32; ++n) rows[a].push_back(&store[size_t((a * 32 + n) * 64)]);
        ps->applyPs(rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data());
        EXPECT_EQ(1.0f, rows[2][31][63]);
        freePsDecoder(ps);
        EXPECT_EQ(nullptr, ps);
        freePsDecoder(ps);
    }
}

}  // namespace
