// Time-stamp arithmetic, the clock's readings in microseconds, the interval timer and the
// pacer, in simulated time.
#include <gtest/gtest.h>

#include "fakeClock.h"
#include "services/cppTimer.h"
#include "services/periodPacer.h"
#include "services/timeStamp.h"

namespace {

constexpr int64_t sec = 1000000;

TEST(timeStamp, borrowAndCarryAcrossSecondBoundaries) {
    // One microsecond before a full second, so the two-microsecond step changes the seconds field
    // although no whole second has passed.
    fakeClock clock(5 * sec + 999999);
    timeStamp start{};
    getTimeStamp(&start);
    EXPECT_EQ(start.sec, 5);
    EXPECT_EQ(start.usec, 999999);
    clock.advanceUs(2);
    EXPECT_EQ(elapsedUs(&start), 2);
    EXPECT_EQ(elapsedSeconds(&start), 0);
    EXPECT_EQ(elapsedMs(&start), 0);

    // 0.6 s and 0.5 s make 1.1 s: the carry turns 1 + 2 seconds into 4 and leaves 100000
    // microseconds.
    const timeStamp sum = timeStampAdd({1, 600000}, {2, 500000});
    EXPECT_EQ(sum.sec, 4);
    EXPECT_EQ(sum.usec, 100000);
}

TEST(timeStamp, elapsedMicrosecondsDoNotWrapAfterHalfAnHour) {
    fakeClock clock;
    timeStamp start{};
    getTimeStamp(&start);
    // A signed 32-bit count of microseconds ends at about 2147 s, so an hour needs the 64-bit
    // result.
    clock.advanceUs(3600 * sec + 7);
    EXPECT_EQ(elapsedUs(&start), 3600 * sec + 7);
}

TEST(timeStamp, elapsedMsRestampStoresNow) {
    fakeClock clock(10 * sec);
    timeStamp start{};
    getTimeStamp(&start);
    clock.advanceUs(1234567);
    timeStamp now{};
    // 1234567 microseconds are cut to 1234 whole milliseconds, while the stored stamp keeps the
    // full 11.234567 s.
    EXPECT_EQ(elapsedMsRestamp(&start, &now), 1234);
    EXPECT_EQ(now.sec, 11);
    EXPECT_EQ(now.usec, 234567);
}

TEST(timeStamp, microsecondsBetweenTwoStampsBorrowAcrossTheSecond) {
    // The result is the first stamp minus the second, so exchanging them changes the sign.
    EXPECT_EQ(usBetween({6, 100}, {5, 999900}), 200);
    EXPECT_EQ(usBetween({5, 999900}, {6, 100}), -200);
    EXPECT_EQ(usBetween({3600, 7}, {0, 0}), 3600 * sec + 7) << "no wrap after half an hour";
}

TEST(clock, readingsInMicrosecondsFollowTheActiveClock) {
    // The monotonic start is given in microseconds, the wall time in seconds; advancing the clock
    // moves both.
    fakeClock clock(5 * sec + 250, 1700000000);
    EXPECT_EQ(monotonicUs(), 5 * sec + 250);
    EXPECT_EQ(wallUs(), 1700000000 * sec);
    clock.advanceUs(1750);
    EXPECT_EQ(monotonicUs(), 5 * sec + 2000);
    EXPECT_EQ(wallUs(), 1700000000 * sec + 1750);

    // Zero, the last microsecond before a second, an exact second and a value beyond 32 bits must
    // all survive the round trip.
    for (const int64_t us : {int64_t{0}, int64_t{999999}, sec, 1234567890123}) {
        const timespec t = timespecOfUs(us);
        EXPECT_EQ(t.tv_sec, us / sec);
        EXPECT_EQ(t.tv_nsec, us % sec * 1000);
        EXPECT_EQ(toMicroseconds(t), us);
        EXPECT_EQ(toMicroseconds(timevalOfUs(us)), us);
    }
    EXPECT_EQ(toMicroseconds(timespec{2, 999999999}), 2 * sec + 999999) << "nanoseconds are cut, not rounded";
}

TEST(cppTimer, startSplitsThePeriodAndExpiresStrictlyAfterIt) {
    // 12.7 s plus the period of 2.5 s gives 15.2 s, so the expiry needs a carry. 2.5 is exact as a
    // float, which allows the exact comparison of the split period.
    fakeClock clock(12 * sec + 700000);
    cppTimer t{};
    tmrStart(&t, 2.5f);
    EXPECT_TRUE(t.maxTimeUsed);
    EXPECT_TRUE(t.tmrIsRunning);
    EXPECT_EQ(t.periodSec, 2);
    EXPECT_EQ(t.periodUsec, 500000);
    EXPECT_EQ(t.expiry.sec, 15);
    EXPECT_EQ(t.expiry.usec, 200000);

    clock.setMonotonicUs(15 * sec + 200000);
    EXPECT_EQ(tmrExpired(&t), 0) << "at the expiry itself the timer has not fired";
    EXPECT_EQ(tmrRemainingUs(&t), 0);
    clock.advanceUs(1);
    EXPECT_EQ(tmrExpired(&t), 1);
    EXPECT_EQ(tmrRemainingUs(&t), -1);
    // 2500001 microseconds have passed; the odd one is cut.
    EXPECT_EQ(tmrElapsedMs(&t), 2500);
}

TEST(cppTimer, disarmedTimer) {
    fakeClock clock;
    cppTimer t{};
    tmrStart(&t, 1.0f);
    // A zero period disarms the timer. A disarmed timer reads as expired, so a caller polling
    // tmrExpired gets 1 at once, while tmrStep reports 0.
    tmrSet(&t, 0);
    EXPECT_FALSE(t.maxTimeUsed);
    EXPECT_FALSE(t.tmrIsRunning);
    EXPECT_EQ(tmrExpired(&t), 1);
    EXPECT_EQ(tmrRestartIfExpired(&t), 1);
    EXPECT_EQ(tmrStep(&t), 0);

    // A non-positive start disarms but leaves the running flag alone.
    tmrSetFired(&t, true);
    tmrStart(&t, -1.0f);
    EXPECT_FALSE(t.maxTimeUsed);
    EXPECT_TRUE(tmrGetFired(&t));
}

// tmrRestartIfExpired counts the new period from the late poll, tmrStep from the old expiry. With
// polls 1.3 s apart, the fifth comes at 106.5 s: the drifting timer then expires at 107.5 s, the
// stepped one at 106 s.
TEST(cppTimer, restartIfExpiredDriftsWhileStepDoesNot) {
    fakeClock clock(100 * sec);
    cppTimer drifting{};
    cppTimer stepped{};
    tmrStart(&drifting, 1.0f);
    tmrStart(&stepped, 1.0f);
    for (int poll = 1; poll <= 5; ++poll) {
        clock.advanceUs(sec + 300000);  // each poll comes late
        EXPECT_EQ(tmrRestartIfExpired(&drifting), 1);
        EXPECT_EQ(tmrExpired(&stepped), 1);
        tmrStep(&stepped);
        EXPECT_EQ(stepped.expiry.sec, 100 + poll + 1);
        EXPECT_EQ(stepped.expiry.usec, 0);
    }
    EXPECT_EQ(timeStampToUs(drifting.expiry), clock.nowUs() + sec);
    // Polled again before the new expiry: nothing fires.
    EXPECT_EQ(tmrRestartIfExpired(&drifting), 0);
}

TEST(cppTimer, restartArmsFromNow) {
    fakeClock clock(50 * sec);
    cppTimer t{};
    tmrStart(&t, 0.5f);
    clock.advanceUs(400000);
    tmrRestart(&t);
    // Now at 50.8 s, past the first expiry of 50.5 s but before the restarted one of 50.9 s.
    clock.advanceUs(400000);
    EXPECT_EQ(tmrExpired(&t), 0);
    clock.advanceUs(100001);
    EXPECT_EQ(tmrExpired(&t), 1);
}

TEST(cppTimer, checkReportsElapsedAndClearsRunningOnce) {
    fakeClock clock(20 * sec);
    cppTimer t{};
    tmrStart(&t, 1.0f);
    float seconds = 0;
    clock.advanceUs(500000);
    EXPECT_EQ(tmrCheck(&t, &seconds), 0);
    EXPECT_FLOAT_EQ(seconds, 0.5f);
    clock.advanceUs(500001);
    // The first check after the expiry clears the running flag; a further check without a restart
    // finds the timer armed but not running, prints the error and reports 1000000 seconds instead
    // of the elapsed time.
    EXPECT_EQ(tmrCheck(&t, &seconds), 1);
    EXPECT_FALSE(t.tmrIsRunning);

    testing::internal::CaptureStdout();
    EXPECT_EQ(tmrCheck(&t, &seconds), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              " error in timer setup: maxTimeUsed = 1 tmrIsRunning = 0\n");
    EXPECT_FLOAT_EQ(seconds, 1000000.0f);
}

TEST(periodPacer, waitsWholePeriodsWithoutDrift) {
    fakeClock clock(7 * sec);
    // Simulated time stands still unless moved, so without a step per read the pacer's spin would
    // never end.
    clock.setStepPerReadUs(10);  // the spin loop sees time pass
    periodPacer pacer{};
    pacerStart(&pacer, 20000);
    const int64_t first = timeStampToUs(pacer.deadline);
    for (int i = 1; i <= 50; ++i) {
        if (i % 7 == 0) clock.advanceUs(15000);  // work that eats most of a period
        // The result counts from the start in whole periods, 20000 after the first wait and
        // 1000000 after the fiftieth, whatever the work in between took.
        EXPECT_EQ(pacerWait(&pacer), 20000 * i);
        // The first wait ends at the first deadline and each later one a period after it. The
        // bound of 100 microseconds allows ten clock reads of overshoot, which must not add up
        // over the 50 turns.
        EXPECT_GE(clock.nowUs(), first + 20000 * (i - 1));
        EXPECT_LT(clock.nowUs(), first + 20000 * (i - 1) + 100);
    }
}

}  // namespace
