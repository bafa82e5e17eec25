// The exciter-side ALFN speller against PIDS bit streams made here the way the core sends
// them: the data message's block count starts at 0 with the first answer while the PDUs
// carry the bits of the core's own block.
#include <gtest/gtest.h>

#include <string>

#include "pidsAlfn.h"

namespace {

struct spellCase {
    const char* name;
    bool am;
    uint32_t firstAlfn;
    uint32_t firstBlock;  // the core's block (AM: block pair) of the first answer
    uint32_t pdus;
    uint32_t skippedAfter;  // a core block without an answer after this many PDUs (0: none)
    uint32_t jumpAfter;     // the ALFN 5000 higher after this many PDUs (0: none)
    bool enough, consistent, jumped;
    uint32_t offset, lastAlfn;
};

// FM 0x0FFFFFFE..: the frames cross carries through every bit pair. AM 0x0001FFFD..: frames
// with both halves. A jump falls in the middle of a frame.
const spellCase cases[] = {
    {"fmOffsetOne", false, 0x0FFFFFFEu, 1, 16 * 4, 0, 0, true, true, false, 1, 0x10000001u},
    {"fmOffsetTwo", false, 0x0FFFFFFEu, 2, 16 * 4, 0, 0, true, true, false, 2, 0x10000001u},
    {"fmTooFew", false, 7, 1, 16 * 2, 0, 0, false, false, false, 0, 0},
    {"fmLagChangesMidRun", false, 7, 1, 16 * 7, 16 * 3 + 4, 0, true, false, false, 0, 0},
    {"fmJumpsOnce", false, 7, 1, 16 * 7, 0, 16 * 3 + 4, true, true, true, 1, 7 + 6 + 5000},
    {"fmJumpsTwice", false, 7, 1, 16 * 9, 0, 16 * 3 + 4, true, false, false, 0, 0},
    {"amOffsetOne", true, 0x0001FFFDu, 1, 8 * 7, 0, 0, true, true, false, 1, 0x00020003u},
    {"amOffsetFive", true, 0x0001FFFDu, 5, 8 * 7, 0, 0, true, true, false, 5, 0x00020003u},
    {"amLagChangesMidRun", true, 0x0001FFFDu, 1, 8 * 12, 8 * 6 + 3, 0, true, false, false, 0, 0},
    {"amJumpsOnce", true, 0x0001FFFDu, 1, 8 * 12, 0, 8 * 6 + 3, true, true, true, 1, 0x0001FFFDu + 11 + 5000},
};

class pidsAlfnSpellerTest : public testing::TestWithParam<spellCase> {};

TEST_P(pidsAlfnSpellerTest, findsTheOneOffsetThatHolds) {
    const spellCase& c = GetParam();
    const uint32_t n = c.am ? 8 : 16;
    pidsAlfnSpeller speller(c.am);
    uint32_t position = c.firstBlock;  // blocks since the first ALFN's frame began
    for (uint32_t k = 0; k < c.pdus; ++k) {
        if (c.skippedAfter && k == c.skippedAfter) ++position;
        // fmJumpsTwice jumps again four frames after the first jump.
        const bool twice = std::string(c.name) == "fmJumpsTwice";
        uint32_t a = c.firstAlfn + position / n + (c.jumpAfter && k >= c.jumpAfter ? 5000 : 0) +
                     (twice && k >= c.jumpAfter + 4 * n ? 5000 : 0);
        if (c.am && a % 4 == 0) a >>= 16;
        const uint32_t block = position % n;
        speller.take(k % n, (a >> (2 * block)) & 3u);
        ++position;
    }
    const pidsAlfnSpeller::spelling s = speller.spell();
    EXPECT_EQ(s.enough, c.enough);
    EXPECT_EQ(s.consistent, c.consistent);
    EXPECT_EQ(s.jumped, c.jumped);
    if (c.consistent) {
        EXPECT_EQ(s.offset, c.offset);
        EXPECT_EQ(s.alfn, c.lastAlfn);
    }
}

// A lag that steps once, seen stretch by stretch: the old offset, the stretch that holds the
// step, the new offset.
TEST(pidsAlfnSpeller, stretchesShowWhereTheLagStepped) {
    pidsAlfnSpeller speller(false);
    uint32_t position = 1;
    for (uint32_t k = 0; k < 16 * 18; ++k) {
        if (k == 16 * 9) ++position;
        const uint32_t a = 1000 + position / 16;
        speller.take(k % 16, (a >> (2 * (position % 16))) & 3u);
        ++position;
    }
    EXPECT_FALSE(speller.spell().consistent);
    EXPECT_EQ(speller.stretchOffsets(6), (std::vector<int>{1, -1, 2}));
}

INSTANTIATE_TEST_SUITE_P(streams, pidsAlfnSpellerTest, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<spellCase>& info) { return std::string(info.param.name); });

}  // namespace
