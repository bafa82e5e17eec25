// The time keeper's software PLL with injected 10 MHz measurements: the step arithmetic
// with its clamps and integrator limits, and the alignment states with their faults.
#include <gtest/gtest.h>

#include <memory>

#include "fakeCardKit.h"
#include "fakeClock.h"
#include "hardware/exporterPciInterface.h"
#include "timeKeeper/gpsTimeKeeper.h"
#include "timeKeeperPeers.h"

namespace {

constexpr int32_t itemUseGpsTime = 17;
constexpr int32_t itemIntegrator = 129;
constexpr int32_t faultUnlocked = 29;
// Both integrator limits raise this fault, and ppsPllReset clears it.
constexpr int32_t faultPllError = 31;

// The raw count the card reports for a phase error e (the loop holds the count at 12).
uint32_t rawFor(int32_t e) {
    // A negative count wraps round at 10,000,000: an error of 40 gives 12 - 40 = -28, reported as
    // 9999972.
    const int64_t count = 12 - int64_t{e};
    return static_cast<uint32_t>(count < 0 ? count + 10000000 : count);
}

struct pllRig {
    pllRig() {
        testing::internal::CaptureStdout();
        card = std::make_unique<exporterPciInterface>(kit);
        card->initializeFpga();
        regs = kit.opened();
        keeper.timeKeeperInit({config.get(), card.get(), &core}, &faults, &trace);
        testing::internal::GetCapturedStdout();
    }
    ~pllRig() {
        testing::internal::CaptureStdout();
        card.reset();
        testing::internal::GetCapturedStdout();
    }
    // The card measures and interrupts on its own, with capture stopped.
    void measure(uint32_t raw) {
        // The count and its ready bit are both in place before fire() raises the interrupt, so the
        // handler finds them together. The low 24 bits are enough for the largest count, 9999999.
        regs->setReg(cardRegister::tenMhz, 1u << 29 | (raw & 0xFFFFFF));
        regs->setReg(cardRegister::intStatus, cardBit::tenMhzReady);
        regs->fire();
    }
    void align(bool locked) {
        testing::internal::CaptureStdout();
        keeper.ppsPllAlign(locked);
        // Holds the output of the latest pass only, so a check on the text has to come before the
        // next pass.
        printed = testing::internal::GetCapturedStdout();
    }
    void alignMeasured(bool locked, int32_t e) {
        measure(rawFor(e));
        align(locked);
    }
    // Walks to tracking: lock, arm, two agreeing measurements.
    void toTracking() {
        // The first pass goes from awaiting lock to arm and the second switches the measurement
        // on. The errors 5 and 6 then agree, and tracking begins.
        align(true);
        align(true);
        alignMeasured(true, 5);
        alignMeasured(true, 6);
        ASSERT_EQ(keeper.pllState(), gpsTimeKeeper::pllTracking);
    }
    // Steers the average to exactly the target with one measured step.
    void averageTo(uint32_t target, bool locked = true) {
        // A step takes a / 64 off the average, in integer division, and adds the error. From 1600
        // to 1601 that needs 1601 - (1600 - 25) = 26. The target must not lie below a - a / 64, or
        // the error would come out negative.
        const int64_t a = keeper.pllAverage();
        alignMeasured(locked, static_cast<int32_t>(int64_t{target} - (a - a / 64)));
        ASSERT_EQ(keeper.pllAverage(), target);
    }

    fakeClock clock;
    traceLevel trace{1};  // the PLL's own lines are part of what is checked
    fakeCardKit kit;
    std::unique_ptr<exporterPciInterface> card;
    fakeCardDevice* regs = nullptr;
    std::unique_ptr<videvi_config> config = exporterConfig();
    recordingCoreInput core;
    recordingFaults faults;
    gpsTimeKeeper keeper;
    std::string printed;
};

}  // namespace

TEST(timeKeeperPll, stepClampsTheErrorAndGuardsTheIntegrator) {
    pllRig rig;
    EXPECT_EQ(rig.keeper.dacWord(), 0x7FFF) << "restarts from the stored integrator";
    EXPECT_EQ(rig.keeper.pllAverage(), 6400u);

    // 5,000,001 is a count of -4,999,999: an error of 5,000,011, clamped to 131000.
    rig.toTracking();
    const uint32_t integrator = rig.keeper.pllIntegrator();
    rig.measure(5000001);
    rig.align(true);
    // The integrator gains 16 times the error, 2096000. The output adds a further 16384 times the
    // error, about 2.1 billion, which is far past the clamp.
    EXPECT_EQ(rig.keeper.pllIntegrator(), integrator + 16 * 131000);
    EXPECT_EQ(rig.keeper.dacWord(), 0xFFFF) << "the output is clamped to 0xFFFF000";

    struct stepCase {
        int32_t storedIntegrator;
        int32_t error;
        uint32_t integrator;
        uint16_t dac;
        int fault;
    };
    // The DAC word is the output shifted right by 12. For -100 the integrator loses 1600 and the
    // output another 1638400: 134213632 - 1640000 = 132573632, which is 0x7E6E. With 1000 stored,
    // the 16384 to be taken off is more than there is, so the integrator stays and the fault is
    // raised. With 16384 stored it drops to 16368, and the output of -16 is clamped without a
    // fault.
    const stepCase cases[] = {
        {0x7FFF000, 0, 0x7FFF000, 0x7FFF, 0},
        {0x7FFF000, -100, 0x7FFF000 - 1600, static_cast<uint16_t>((0x7FFF000 - 1600 - 1638400) >> 12), 0},
        {1000, -1, 1000, 0, 1},           // below |e| x 16384: underflow
        {16384, -1, 16384 - 16, 0, 0},    // just enough: the output clamps at 0
    };
    for (const stepCase& c : cases) {
        SCOPED_TRACE(c.error);
        rig.config->setIntValue(itemIntegrator, c.storedIntegrator);
        // The reset loads the integrator just stored and clears the fault of the case before, so
        // the cases do not build on one another.
        rig.keeper.ppsPllReset();
        EXPECT_EQ(rig.faults.value(faultPllError), 0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(rig.keeper.ppsPllStep(c.error), c.dac);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rig.keeper.pllIntegrator(), c.integrator);
        EXPECT_EQ(rig.faults.value(faultPllError), c.fault);
        EXPECT_EQ(printed.find("integrator underflow") != std::string::npos, c.fault == 1);
    }

    // Integrating upwards, the integrator would pass 2^32: overflow, output 0.
    rig.config->setIntValue(itemIntegrator, 0xFFFF000);
    rig.keeper.ppsPllReset();
    testing::internal::CaptureStdout();
    int steps = 0;
    // Each step adds 2096000 to a start of 268431360, so the limit is met after about 900 steps.
    // The bound of 2000 only ends the loop if the fault never comes.
    while (rig.faults.value(faultPllError) != 1 && steps < 2000) {
        rig.keeper.ppsPllStep(131000);
        ++steps;
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("integrator overflow"), std::string::npos);
    EXPECT_EQ(rig.keeper.dacWord(), 0);
    // The complement of 131000 x 16384 is 2148663295, the highest integrator to which this
    // proportional part can be added within 32 bits.
    EXPECT_GT(rig.keeper.pllIntegrator(), ~(131000u * 16384u));
}

TEST(timeKeeperPll, alignmentNeedsTwoAgreeingMeasurements) {
    struct alignCase {
        int32_t first;
        int32_t second;
        int state;
    };
    // Both errors have to lie in the range and less than 200 apart: -999 and -800 differ by 199
    // and pass, 0 and 200 do not. A failure leads back to arm, not to awaiting lock.
    const alignCase cases[] = {
        {990, 999, gpsTimeKeeper::pllTracking},
        {990, 1000, gpsTimeKeeper::pllArm},  // 1000 lies outside -999..999
        {-999, -800, gpsTimeKeeper::pllTracking},
        {0, 200, gpsTimeKeeper::pllArm},     // too far apart
        {0, -199, gpsTimeKeeper::pllTracking},
    };
    for (const alignCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " " << c.second);
        pllRig rig;
        rig.align(true);
        rig.align(true);
        EXPECT_EQ(rig.keeper.pllState(), gpsTimeKeeper::pllFirstMeasurement);
        EXPECT_EQ(rig.regs->reg(cardRegister::tenMhz) & (1u << 29), 1u << 29) << "the measurement is switched on";
        rig.alignMeasured(true, c.first);
        rig.alignMeasured(true, c.second);
        EXPECT_EQ(rig.keeper.pllState(), c.state);
        EXPECT_EQ(rig.printed.find("Failed PLL alignment") != std::string::npos, c.state == gpsTimeKeeper::pllArm);
    }
}

TEST(timeKeeperPll, stateTableWithFaultsAndLaterStepsOverriding) {
    pllRig rig;
    rig.align(false);
    EXPECT_EQ(rig.keeper.pllState(), gpsTimeKeeper::pllAwaitingLock);
    rig.align(true);
    EXPECT_EQ(rig.keeper.pllState(), gpsTimeKeeper::pllArm);
    EXPECT_EQ(rig.faults.value(faultUnlocked), 1) << "unlocked while GPS time is in use";
    rig.align(true);
    rig.align(true);
    EXPECT_EQ(rig.keeper.pllState(), gpsTimeKeeper::pllFirstMeasurement) << "waits for a measurement";
    rig.alignMeasured(false, 40);
    EXPECT_EQ(rig.keeper.pllState(), gpsTimeKeeper::pllSecondMeasurement)
        << "the measurement overrides the loss of lock in the same pass";
    // No measurement comes with this pass, so nothing overrides the loss of lock.
    rig.align(false);
    EXPECT_EQ(rig.keeper.pllState(), gpsTimeKeeper::pllAwaitingLock);

    pllRig tracking;
    tracking.toTracking();
    // Settled below an average of 800: 800 itself is not enough, 799 is.
    const auto decayed = [&tracking] { return tracking.keeper.pllAverage() - tracking.keeper.pllAverage() / 64; };
    while (decayed() > 800) tracking.alignMeasured(true, 0);
    // The loop above stops once an error of 0 would bring the average to 800 or less, so that
    // exactly 800 can be reached without a negative error.
    tracking.averageTo(800);
    EXPECT_EQ(tracking.keeper.pllState(), gpsTimeKeeper::pllTracking);
    tracking.averageTo(799);
    EXPECT_EQ(tracking.keeper.pllState(), gpsTimeKeeper::pllTracking) << "the average is checked before the step";
    // This pass sees the 799 left by the one before. It brings no measurement and so no step,
    // which is why the stored integrator can be compared with the live one exactly.
    tracking.align(true);
    EXPECT_EQ(tracking.keeper.pllState(), gpsTimeKeeper::pllLocked);
    EXPECT_EQ(tracking.faults.value(faultUnlocked), 0);
    int32_t stored = 0;
    tracking.config->getIntValue(itemIntegrator, &stored);
    EXPECT_EQ(static_cast<uint32_t>(stored), tracking.keeper.pllIntegrator());
    EXPECT_NE(tracking.printed.find("Storing integrator value"), std::string::npos);

    // Unsettled above 1600: 1600 itself stays locked.
    tracking.averageTo(1600);
    // From 800 to 1600 the state stays what it was, so an average wavering about one limit does
    // not switch it back and forth.
    tracking.align(true);
    EXPECT_EQ(tracking.keeper.pllState(), gpsTimeKeeper::pllLocked);
    tracking.averageTo(1601);
    tracking.align(true);
    EXPECT_EQ(tracking.keeper.pllState(), gpsTimeKeeper::pllTracking);
    EXPECT_EQ(tracking.faults.value(faultUnlocked), 1);

    // Holdover while GPS is lost, locked again when it returns.
    tracking.align(false);
    EXPECT_EQ(tracking.keeper.pllState(), gpsTimeKeeper::pllHoldover);
    // The return of GPS leads straight to locked, though the average still stands at the 1601 that
    // had put the loop back to tracking.
    tracking.align(true);
    EXPECT_EQ(tracking.keeper.pllState(), gpsTimeKeeper::pllLocked);
    EXPECT_EQ(tracking.faults.value(faultUnlocked), 0);
    tracking.align(false);
    EXPECT_EQ(tracking.keeper.pllState(), gpsTimeKeeper::pllHoldover);

    // Turning GPS time off clears the unlocked fault.
    tracking.align(true);
    tracking.averageTo(1700);
    tracking.align(true);
    EXPECT_EQ(tracking.faults.value(faultUnlocked), 1);
    tracking.config->setIntValue(itemUseGpsTime, 0);
    // The average is still at 1700, so it is the setting and not a settled loop that clears the
    // fault on this pass.
    tracking.align(true);
    EXPECT_EQ(tracking.faults.value(faultUnlocked), 0);
}
