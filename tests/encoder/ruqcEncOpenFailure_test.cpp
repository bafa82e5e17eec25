// Opening the encoder when memory runs out at any one of its allocations: the open returns
// null and leaves nothing allocated. One layout of each kind of stage set: a stereo pair,
// parametric stereo, two SBR elements, two streams, the split layout and core only.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "failingAllocation.h"
#include "heapCounting.h"
#include "ruqcEncCall.h"

#include "encoder/interface/ruqcEnc.h"

namespace {

struct openCase {
    const char* name;
    std::function<ruqcEnc_t*()> open;
};

TEST(ruqcEncOpenFailure, everyAllocationOfAnOpenMayFailAndNothingIsLeft) {
    const openCase cases[] = {
        {"stereo 278", [] { return openGlueLayout({278, 0, 2, 0}); }},
        {"parametric stereo 100", [] { return openGlueLayout({100, 0, 4, 0}); }},
        {"dual 278", [] { return openGlueLayout({278, 0, 5, 0}); }},
        {"mono 100 + stereo 69", [] { return openGlueLayout({100, 69, 1, 2}); }},
        {"parametric 134 + stereo 423", [] { return openGlueLayout({134, 423, 4, 2}); }},
        {"core only 400", [] {
             float bandwidth = 0.0f;
             int32_t delay = 0;
             return ruqcEncOpenCoreOnly(400, &bandwidth, 0, &delay);
         }},
    };
    for (const openCase& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t k = 1;
        for (;; ++k) {
            const heapMark before = heapNow();
            failingAllocation::failAt(k);
            ruqcEnc_t* handle = c.open();
            const bool failed = failingAllocation::failed();
            failingAllocation::disarm();
            if (!failed) {
                ASSERT_NE(handle, nullptr) << "with every allocation served";
                EXPECT_EQ(ruqcEncClose(handle), 1);
                EXPECT_EQ(heapNow().held, before.held) << "after close";
                break;
            }
            ASSERT_EQ(handle, nullptr) << "allocation " << k << " failed";
            ASSERT_EQ(heapNow().held, before.held) << "allocation " << k << " failed";
        }
        EXPECT_GT(k, 100) << "every stage allocates";
    }
}

}  // namespace
