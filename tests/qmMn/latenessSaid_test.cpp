// How the process tests hold what the exciter and the card saw of qmMn's lateness against
// what its error log told: a loss on an input the log names no loss of, and a late stretch
// that no episode can hold (before the first, or beyond an ended episode's count), are
// unsaid; the rest is told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "latenessSaid.h"

namespace {

using stretch = timingReleaseCheck::lateStretch;

TEST(latenessSaid, aLateStretchIsToldByTheEpisodeItFallsIn) {
    const std::vector<lateEpisode> told = {{100, true, 5}, {400, false, 0}};
    const struct {
        const char* name;
        std::vector<stretch> seen;
        bool unsaid;
    } cases[] = {
        {"none seen", {}, false},
        {"within the first episode's count", {{100, 102, 3, 3000}, {110, 111, 2, 2500}}, false},
        {"more than the first episode counted", {{100, 102, 3, 3000}, {110, 112, 3, 2500}}, true},
        {"before any episode", {{90, 91, 2, 2500}}, true},
        {"after the first ended, before the second began: beyond its count", {{100, 104, 5, 3000}, {300, 300, 1, 2100}},
         true},
        {"any number in the episode still going on", {{400, 700, 301, 9000}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(!lateReleasesUnsaid(c.seen, told).empty(), c.unsaid) << c.name;
    EXPECT_NE(lateReleasesUnsaid({{5, 5, 1, 2100}}, {}), "") << "nothing told at all";
}

TEST(latenessSaid, aCaptureLossIsToldByALineOfItsInput) {
    const std::string analog = "ERROR in exporterPciInterface::interruptHandler(): Sample loss on analog capture stream.";
    const struct {
        const char* name;
        unsigned long long analogLost, digitalLost;
        std::vector<std::string> entries;
        bool unsaid;
    } cases[] = {
        {"none lost, none told", 0, 0, {}, false},
        {"three lost, one line for them", 3, 0, {analog}, false},
        {"lost on the digital input, told on the analog", 0, 1, {analog}, true},
        {"lost, told nowhere", 2, 0, {"RTP datagrams refused: 100 bytes of 1036"}, true},
    };
    for (const auto& c : cases) {
        cardLosses lost;
        lost.captureLosses[0] = c.analogLost;
        lost.captureLosses[1] = c.digitalLost;
        EXPECT_EQ(!captureLossesUnsaid(lost, c.entries).empty(), c.unsaid) << c.name;
    }
}

}  // namespace
