// The multiplexer's check of an INIT image agrees with what the core's INIT itself takes
// or refuses, and touches no core state.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "radioCore/smxtx.h"
#include "coreHarness.h"
#include "smxSetup.h"

namespace {

struct imageCase {
    const char* what;
    uint32_t cfg;
    // Each entry is a channel number, its MPS bytes and its importer bytes; an empty list leaves
    // the configuration's default allocation in place.
    std::vector<smxChanAlloc> channels;
    int expected;  // 1 taken, 2 refused
};

TEST(smxCheckImage, agreesWithTheCoresInit) {
    // The MP5 row fills its channels exactly: 576 - 3 = 573 and 13664 - 3 = 13661, the 3 being the
    // PDU's control bytes.
    const imageCase cases[] = {
        {"FM hybrid, default allocation", 1, {}, 1},
        {"AM all-digital, default allocation", 5, {}, 1},
        {"FM hybrid, programme on P1", 1, {{0, 18011, 0}}, 1},
        {"programme bytes on a channel without a stream", 1, {{0, 18011, 0}, {7, 1, 0}, {8, 1, 0}}, 2},
        {"importer bytes on four channels", 1, {{0, 18011, 0}, {5, 0, 1}, {6, 0, 1}, {7, 0, 1}, {8, 0, 1}}, 2},
        {"FM all-digital MP5, core and enhanced", 2, {{0, 573, 0}, {1, 13661, 0}}, 1},
        {"negative size", 1, {{0, -5, 0}}, 2},
        {"no carrier configuration", 0, {}, 2},
        {"unknown carrier configuration", 9, {}, 2},
    };
    for (const imageCase& c : cases) {
        const coreInitImage image = smxImage(c.cfg, c.channels);
        smxState_t smx;
        // The image is a plain byte buffer, so its multiplexer part is copied into a properly
        // aligned object instead of being read through a cast pointer.
        memcpy(&smx, image.bytes.data() + coreInitImage::SMX, sizeof smx);
        EXPECT_EQ(smxtx_checkImage(&smx, c.cfg), c.expected) << c.what;
        // Created after the check has run, and anew for each case, so no INIT result carries over.
        coreSession session;
        const int init = session.init(image);
        EXPECT_EQ(init, c.expected) << c.what << ": the core's INIT";
    }
}

}  // namespace
