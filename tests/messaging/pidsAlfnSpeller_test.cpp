// The exciter-side ALFN speller against PIDS bit streams made here the way the core sends
// them: the data message's block count starts at 0 with the first answer while the PDUs
// carry the bits of the core's own block.
#include <gtest/gtest.h>

#include "pidsAlfn.h"

namespace {

struct spellCase {
    const char* name;
    bool am;
    uint32_t firstAlfn;
    uint32_t firstBlock;  // the core's block (AM: block pair) of the first answer
    uint32_t pdus;
    uint32_t skippedAfter;  // a core block without an answer after this many PDUs (0: none)
    bool enough, consistent;
    uint32_t offset, lastAlfn;
};

// FM 0x0FFFFFFE..: the frames cross carries through every bit pair. AM 0x0001FFFD..: frames
// with both halves.
const spellCase cases[] = {
    {"fmOffsetOne", false, 0x0FFFFFFEu, 1, 16 * 4, 0, true, true, 1, 0x10000001u},
    {"fmOffsetTwo", false, 0x0FFFFFFEu, 2, 16 * 4, 0, true, true, 2, 0x10000001u},
    {"fmTooFew", false, 7, 1, 16 * 2, 0, false, false, 0, 0},
    {"fmLagChangesMidRun", false, 7, 1, 16 * 5, 20, true, false, 0, 0},
    {"amOffsetOne", true, 0x0001FFFDu, 1, 8 * 7, 0, true, true, 1, 0x00020003u},
    {"amOffsetFive", true, 0x0001FFFDu, 5, 8 * 7, 0, true, true, 5, 0x00020003u},
    {"amLagChangesMidRun", true, 0x0001FFFDu, 1, 8 * 7, 30, true, false, 0, 0},
};

class pidsAlfnSpellerTest : public testing::TestWithParam<spellCase> {};

TEST_P(pidsAlfnSpellerTest, findsTheOneOffsetThatHolds) {
    const spellCase& c = GetParam();
    const uint32_t n = c.am ? 8 : 16;
    pidsAlfnSpeller speller(c.am);
    uint32_t position = c.firstBlock;  // blocks since the first ALFN's frame began
    for (uint32_t k = 0; k < c.pdus; ++k) {
        if (c.skippedAfter && k == c.skippedAfter) ++position;
        uint32_t a = c.firstAlfn + position / n;
        if (c.am && a % 4 == 0) a >>= 16;
        const uint32_t block = position % n;
        speller.take(k % n, (a >> (2 * block)) & 3u);
        ++position;
    }
    const pidsAlfnSpeller::spelling s = speller.spell();
    EXPECT_EQ(s.enough, c.enough);
    EXPECT_EQ(s.consistent, c.consistent);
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
    for (uint32_t k = 0; k < 16 * 12; ++k) {
        if (k == 16 * 5) ++position;
        const uint32_t a = 1000 + position / 16;
        speller.take(k % 16, (a >> (2 * (position % 16))) & 3u);
        ++position;
    }
    EXPECT_FALSE(speller.spell().consistent);
    EXPECT_EQ(speller.stretchOffsets(4), (std::vector<int>{1, -1, 2}));
}

INSTANTIATE_TEST_SUITE_P(streams, pidsAlfnSpellerTest, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<spellCase>& info) { return std::string(info.param.name); });

}  // namespace
