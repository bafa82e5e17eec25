// The software PLL that steers the card's 10 MHz oscillator to the GPS 1PPS: alignment
// of the measurement, then a proportional-integral loop on the phase error of each
// second, settled while the running average of the error's size stays low.
#include <cstdio>
#include <cstdlib>

#include "config/videvi_config.h"
#include "hardware/exporterPciInterface.h"
#include "timeKeeper/gpsTimeKeeper.h"
#include "timeKeeper/timeKeeperItems.h"
#include "services/trace.h"

using namespace timeKeeperItems;

namespace {

// The clamp keeps size * proportionalGain within 32 bits: 131000 * 16384 = 2146304000.
constexpr int32_t errorLimit = 131000;
constexpr uint32_t startAverage = 6400;
constexpr uint32_t settledAverage = 800;
constexpr uint32_t unsettledAverage = 1600;
// Shifted right by 12 this is 0xFFFF, the largest 16-bit DAC word.
constexpr int64_t outputLimit = 0xFFFF000;
// After the shift by 12, a cycle of error moves the DAC word by 4 at once and by a further 1/256
// for each step it lasts.
constexpr uint32_t proportionalGain = 16384;
constexpr uint32_t integralGain = 16;
// The measurement counts cycles modulo ten million; the loop holds it at 12.
constexpr int64_t cyclesPerSecond = 10000000;
constexpr int64_t targetCount = 12;
// Two alignment measurements agree when both lie near the target and near each other.
constexpr int32_t alignmentWindow = 999;
constexpr int32_t alignmentSpread = 199;

bool within(int32_t value, int32_t limit) { return value >= -limit && value <= limit; }

}  // namespace

// Starts the loop afresh from the stored integrator. The average goes back to 6400, so even
// without any error more than 130 steps pass before it falls below settledAverage.
void gpsTimeKeeper::ppsPllReset() {
    integrator_ = static_cast<uint32_t>(intItem(storedIntegrator));
    dacWord_ = static_cast<uint16_t>(integrator_ >> 12);
    card_->setSyncDac(dacWord_);
    average_ = startAverage;
    setFault(faultPllError, false);
}

uint16_t gpsTimeKeeper::ppsPllStep(int32_t error) {
    const int32_t e = error < -errorLimit ? -errorLimit : (error > errorLimit ? errorLimit : error);
    const uint32_t size = static_cast<uint32_t>(std::abs(e));
    average_ = average_ - average_ / 64 + size;
    int64_t output;
    // A negative proportional term larger than the integrator would take the output below zero: at
    // e = -100 the integrator must be at least 1638400. Such a step leaves the integrator as it
    // was.
    if (e < 0 && integrator_ < size * proportionalGain) {
        setFault(faultPllError, true);
        std::printf("integrator underflow: %08x %08x\n", static_cast<unsigned>(e), integrator_);
        output = 0;
    } else if (e > 0 && integrator_ > ~(size * proportionalGain)) {
        setFault(faultPllError, true);
        std::printf("integrator overflow: %08x %08x\n", static_cast<unsigned>(e), integrator_);
        output = 0;
    } else {
        // A negative product wraps when cast, so the unsigned addition subtracts it; the checks
        // above leave room for that. With an integrator of 0x8000000 and e = 10 the integrator
        // gains 160, the output lies 163840 above it, and the DAC word goes from 0x8000 to 0x8028.
        integrator_ += static_cast<uint32_t>(e * static_cast<int32_t>(integralGain));
        output = int64_t{integrator_} + int64_t{proportionalGain} * e;
    }
    output = output < 0 ? 0 : (output > outputLimit ? outputLimit : output);
    dacWord_ = static_cast<uint16_t>(output >> 12);
    const timeStamp now = timeStampNow();
    QM_TRACE(trace_, 0, "%9d.%06d - PPS PLL: %5d %8d 0x%08x 0x%04x %d\n", now.sec, now.usec, e,
             static_cast<int>(integrator_), static_cast<unsigned>(output), dacWord_, static_cast<int>(average_));
    return dacWord_;
}

void gpsTimeKeeper::ppsPllAlign(bool locked) {
    const bool useGps = intItem(useGpsTime) != 0;
    // The states below touch this fault only when they change, so switching GPS time off has to
    // clear it here.
    if (useGpsTimeBefore_ && !useGps) setFault(faultPllUnlocked, false);
    useGpsTimeBefore_ = useGps;

    uint32_t raw = 0;
    uint8_t code = 0;
    const bool measured = card_->getTenMhzError(&raw, &code) != 0;
    // Counts in the upper half of the second are read as negative: 9999990 becomes -10 and gives e
    // = 22, while 12 gives 0.
    const int64_t count = raw > cyclesPerSecond / 2 ? int64_t{raw} - cyclesPerSecond : int64_t{raw};
    const int32_t e = static_cast<int32_t>(targetCount - count);

    switch (pllState_) {
        case pllAwaitingLock:
            if (locked) {
                pllState_ = pllArm;
                setFault(faultPllUnlocked, useGps);
            }
            break;
        case pllArm:
            pllState_ = pllFirstMeasurement;
            card_->configureTenMhz(1, 0, 0);
            setFault(faultPllUnlocked, useGps);
            ppsPllReset();
            break;
        case pllFirstMeasurement:
            if (!locked) {
                pllState_ = pllAwaitingLock;
                setFault(faultPllUnlocked, useGps);
            }
            if (measured) {
                firstError_ = e;
                pllState_ = pllSecondMeasurement;
                ppsPllReset();
            }
            break;
        case pllSecondMeasurement:
            if (!locked) pllState_ = pllAwaitingLock;
            if (measured) {
                // Errors of 150 and 300 agree; 150 and 400 differ by 250 and send the alignment
                // back to pllArm.
                if (within(firstError_, alignmentWindow) && within(e, alignmentWindow) &&
                    within(e - firstError_, alignmentSpread)) {
                    pllState_ = pllTracking;
                } else {
                    QM_TRACE(trace_, 0, "Failed PLL alignment (%d, %d)\n", firstError_, e);
                    pllState_ = pllArm;
                }
                setFault(faultPllUnlocked, useGps);
                ppsPllReset();
            }
            break;
        case pllTracking:
            if (!locked) {
                pllState_ = pllHoldover;
                setFault(faultPllUnlocked, useGps);
            }
            // Locking needs a mean error below 12.5 cycles and falling back to tracking one above
            // 25, so an average hovering at one threshold does not flip the state.
            if (average_ < settledAverage) {
                pllState_ = pllLocked;
                setFault(faultPllUnlocked, false);
                QM_TRACE(trace_, 0, "PPS PLL: Storing integrator value of 0x%08x\n", integrator_);
                config_->setIntValue(storedIntegrator, static_cast<int32_t>(integrator_));
            }
            if (measured) ppsPllStep(e);
            break;
        case pllLocked:
            if (!locked) {
                pllState_ = pllHoldover;
                setFault(faultPllUnlocked, useGps);
            } else if (average_ > unsettledAverage) {
                pllState_ = pllTracking;
                setFault(faultPllUnlocked, useGps);
            }
            if (measured) ppsPllStep(e);
            break;
        case pllHoldover:
            // No step runs in holdover, so the DAC word, the integrator and the average stay as
            // they were, and the return of lock leads straight to pllLocked without a new
            // alignment.
            if (locked) {
                pllState_ = pllLocked;
                setFault(faultPllUnlocked, false);
            }
            break;
        default:
            std::fprintf(stderr, "Invalid GPS sync state of %d\n", pllState_);
            break;
    }
    card_->setSyncDac(dacWord_);
}
