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
    std::vector<smxChanAlloc> channels;
    int expected;  // 1 taken, 2 refused
    int32_t inactiveChan = -1;  // a channel of the list given activity 0
};

TEST(smxCheckImage, agreesWithTheCoresInit) {
    const imageCase cases[] = {
        {"FM hybrid, default allocation", 1, {}, 1},
        {"AM all-digital, default allocation", 5, {}, 1},
        {"FM hybrid, programme on P1", 1, {{0, 18011, 0}}, 1},
        {"programme bytes on a channel without a stream", 1, {{0, 18011, 0}, {7, 1, 0}, {8, 1, 0}}, 2},
        {"importer bytes on four channels", 1, {{0, 18011, 0}, {5, 0, 1}, {6, 0, 1}, {7, 0, 1}, {8, 0, 1}}, 2},
        {"FM all-digital MP5, core and enhanced", 2, {{0, 573, 0}, {1, 13661, 0}}, 1},
        {"P1 filled to its room", 1, {{0, 18011, 258}}, 1},
        {"P1 one byte above its room", 1, {{0, 18011, 259}}, 2},
        {"MP5 enhanced above its room", 2, {{0, 573, 0}, {1, 13661, 1}}, 2},
        {"importer bytes on an active P3 (MP3)", 1, {{0, 18011, 0}, {2, 0, 400}}, 1},
        {"importer bytes on an inactive P3", 1, {{0, 18011, 0}, {2, 0, 400}}, 2, 2},
        {"negative size", 1, {{0, -5, 0}}, 2},
        {"no carrier configuration", 0, {}, 2},
        {"unknown carrier configuration", 9, {}, 2},
    };
    for (const imageCase& c : cases) {
        coreInitImage image = smxImage(c.cfg, c.channels);
        if (c.inactiveChan >= 0) image.byte(coreInitImage::SMX_ACT + static_cast<uint32_t>(c.inactiveChan), 0);
        smxState_t smx;
        memcpy(&smx, image.bytes.data() + coreInitImage::SMX, sizeof smx);
        EXPECT_EQ(smxtx_checkImage(&smx, c.cfg), c.expected) << c.what;
        coreSession session;
        const int init = session.init(image);
        EXPECT_EQ(init, c.expected) << c.what << ": the core's INIT";
    }
}

}  // namespace
