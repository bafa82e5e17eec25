// The card model's time: the 1PPS seconds, the 10 MHz measurement steered by the DAC,
// and real-time mode following the installed clock sample-exactly.
#include <gtest/gtest.h>

#include "fakeClock.h"
#include "hardware/sim/simCard.h"

using namespace cardRegister;

TEST(simCardTime, ppsCountsSecondsOfCardSamplesWhileDriven) {
    simCardConfig config;
    simCard card(config);
    card.advanceSamples(3 * 44100);
    EXPECT_EQ(card.read32(ppsSeconds), 0u);  // no receiver, no internal drive
    card.write32(tenMhz, cardBit::driveInternalPps);
    card.advanceSamples(3 * 44100 - 1);
    EXPECT_EQ(card.read32(ppsSeconds), 2u);
    card.advanceSamples(1);
    EXPECT_EQ(card.read32(ppsSeconds), 3u);
    card.write32(tenMhz, 0);
    card.setExternalPps(true);
    card.advanceSamples(44100);
    EXPECT_EQ(card.read32(ppsSeconds), 4u);
}

TEST(simCardTime, tenMhzPhaseIsLatchedAtEachPpsAndTheDacSteersIt) {
    simCardConfig config;
    config.oscillatorOffsetHz = 3.0;
    config.tenMhzStartCount = 2;
    simCard card(config);
    card.write32(intMask, cardBit::tenMhzReady);
    card.write32(tenMhz, cardBit::driveInternalPps | cardBit::tenMhzRestart | 1u << 28);
    card.advanceSamples(44100);
    EXPECT_TRUE(card.read32(intStatus) & cardBit::tenMhzReady);
    // Reading the count takes the interrupt away.
    EXPECT_EQ(card.read32(tenMhz) & cardBit::tenMhzCountMask, 5u) << "started at 2, three cycles fast";
    EXPECT_FALSE(card.read32(intStatus) & cardBit::tenMhzReady);
    // No measurement while both controls are clear; the phase moves on all the same.
    card.write32(tenMhz, cardBit::driveInternalPps);
    card.advanceSamples(44100);
    EXPECT_FALSE(card.read32(intStatus) & cardBit::tenMhzReady);
    // DAC down by 3000 steps: the error gone, the phase stays.
    const auto setDac = [&card](uint32_t word) {
        card.write32(serialBuffer, 0x00 | word >> 8 << 8 | (word & 0xFF) << 16);
        card.write32(boardControl, 0x80000000u | 2u << 28 | 3u << 16);
    };
    card.write32(tenMhz, cardBit::driveInternalPps | 1u << 29);
    setDac(0x7FFF - 3000);
    card.advanceSamples(44100);
    EXPECT_EQ(card.read32(tenMhz) & cardBit::tenMhzCountMask, 8u);
    // Four cycles slow a second for three seconds: below zero the count wraps at ten million.
    setDac(0x7FFF - 7000);
    card.advanceSamples(3 * 44100);
    EXPECT_EQ(card.read32(tenMhz) & cardBit::tenMhzCountMask, 9999996u);
}

TEST(simCardTime, realTimeModeFollowsTheInstalledClockSampleExactly) {
    fakeClock clock;
    simCard card;
    card.startRealTime();
    card.write32(audioControl, cardBit::digitalCapture);
    clock.advanceUs(1000000);
    EXPECT_EQ(card.read32(digitalCaptureCount), 44100u);
    clock.advanceUs(10000);  // 441 samples
    EXPECT_EQ(card.read32(digitalCaptureCount), 44541u);
    card.stopRealTime();
    clock.advanceUs(1000000);
    EXPECT_EQ(card.read32(digitalCaptureCount), 44541u);
    card.advanceSamples(9);
    EXPECT_EQ(card.read32(digitalCaptureCount), 44550u);
}
