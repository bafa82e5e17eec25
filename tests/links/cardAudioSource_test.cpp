// The test stand-ins of the card's audio counter: the manual one and the one that runs
// with the injected clock at 44100 Hz, both wrapping at 24 bits.
#include <gtest/gtest.h>

#include "audioCounters.h"
#include "fakeClock.h"

namespace {

uint32_t countOf(cardAudioSource& source) {
    uint32_t count = 0xDEADBEEF;
    EXPECT_EQ(source.getAudioStatus(nullptr, &count), 0);
    return count;
}

TEST(audioCounters, manualCounterMovesOnlyWhenToldAndWraps) {
    manualAudioCounter counter;
    EXPECT_EQ(countOf(counter), 0u);
    counter.advance(1024);
    EXPECT_EQ(countOf(counter), 1024u);
    counter.setCount(0xFFFFF0);
    counter.advance(0x20);
    EXPECT_EQ(countOf(counter), 0x10u);
    counter.setCount(0x1234567);
    EXPECT_EQ(countOf(counter), 0x234567u);

    EXPECT_FALSE(counter.isBypassActive());
    counter.setBypass(true);
    EXPECT_TRUE(counter.isBypassActive());
    counter.setResult(-3);
    uint32_t count = 0;
    EXPECT_EQ(counter.getAudioStatus(nullptr, &count), -3);
}

TEST(audioCounters, clockCounterFollowsTheInjectedClock) {
    struct step {
        int64_t advanceUs;
        uint32_t expected;  // samples since the start, at 44100 per second, low 24 bits
    };
    const step steps[] = {
        {0, 0},
        {500, 22},            // 22.05 samples
        {500, 44},            // no rounding drift: 44.1 from the start
        {999000, 44100},      // one second
        {3599000000, 158760000u & 0xFFFFFF},  // one hour in all
    };
    fakeClock clock(5000000);
    clockAudioCounter counter;
    for (const step& s : steps) {
        clock.advanceUs(s.advanceUs);
        EXPECT_EQ(countOf(counter), s.expected) << s.advanceUs;
    }
}

TEST(audioCounters, clockCounterStartsWhereToldAndWrapsAt24Bits) {
    fakeClock clock(5000000);
    clockAudioCounter counter(0xFFFFFF - 100);
    EXPECT_EQ(countOf(counter), 0xFFFFFFu - 100);
    clock.advanceUs(1000000);
    EXPECT_EQ(countOf(counter), 16777215u - 100 + 44100 - 16777216);
}

}  // namespace
