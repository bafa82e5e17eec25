// The interface board link's pass of the main loop: bytes in and out of serial port 1,
// the configuration flags the board mirrors (watchdog, GPS time), the output word from
// the faults or the output test, the shutdown request and the console's statistics.
#include "hardware/interfaceBoard.h"

#include <cstdio>
#include <iostream>

#include "config/videvi_config.h"
#include "hardware/exporterPciInterface.h"
#include "hardware/interfaceBoardItems.h"
#include "osAbstraction/hexDump.h"
#include "services/faultManager.h"
#include "services/trace.h"

using namespace interfaceBoardItems;

namespace {

// Longest silence, in microseconds, allowed inside a frame before ifbService drops it.
constexpr int64_t partialFrameUs = 50000;
constexpr uint16_t testMask = 0xFDFF;  // bit 9 is never driven in the output test

}  // namespace

int interfaceBoard::ifbInit(const subsystemHandles& handles, const faultManager* faults, traceLevel* level) {
    card_ = handles.card;
    config_ = handles.config;
    shared_ = handles.shared;
    log_ = handles.log;
    faults_ = faults;
    if (level) trace_ = level;
    version_ = 0;
    ifbQueueMsg(0);
    ifbQueueMsg(4);
    resetParser();
    transmitted_ = false;
    // Matches neither 0 nor 1, so the first watchConfiguration after the set-up always queues the
    // configuration message.
    previousUseGps_ = -1;
    stats_ = statistics{};
    owedAnswers_.clear();
    owedBeforeShutdownConfig_ = 0;
    return 0;
}

// One pass: receive, then transmit, then compare the configuration and outputs. Messages queued by
// the later steps are therefore fetched by writePending on a following pass at the earliest.
void interfaceBoard::ifbService() {
    now_ = timeStampNow();
    const int room = ringRoom();
    // The port writes straight into the ring, so the length must not exceed ringRoom. A negative
    // result, a receive error, is treated below like a pass without bytes.
    const int received = card_ ? card_->serialReadPort1(ring_ + ringWrite_, room) : 0;
    if (received > 0) {
        if (traceOn(trace_, 5)) {
            tracePrint(trace_, "Received from interface board:");
            hexDumpStream(std::cout, ring_ + ringWrite_, received);
        }
        takeBytes(received);
    } else if (state_ != rxState::source && usBetween(now_, lastArrival_) > partialFrameUs) {
        // A frame was begun but nothing came for more than 50 ms, for example 60000 us since the
        // last arrival. Parser and ring are emptied together, so leftover bytes cannot be taken
        // for the start of the next frame.
        ++stats_.timeouts;
        resetParser();
        ringRead_ = ringWrite_ = 0;
    }

    unknownTypes_.expire();
    readbackDiffers_.expire();
    writePending();
    watchConfiguration();
    // The test owns the output word while it runs; going on to deriveOutputs would mix fault bits
    // into the walking bit.
    if (testMode_) {
        walkOutputTest();
        return;
    }
    if (faults_) deriveOutputs();
}

void interfaceBoard::writePending() {
    // Equal counters mean nothing is left over, whether idle (0 and 0) or just finished. Only then
    // may the next frame be fetched, since it replaces the one in transmit_.
    if (transmitDone_ == transmitLength_) {
        const uint8_t* frame = nullptr;
        transmitLength_ = getMsgToSend(&frame);
        transmitDone_ = 0;
        if (transmitLength_ == 0) return;
        if (traceOn(trace_, 5)) {
            tracePrint(trace_, "Sending to interface board:");
            hexDumpStream(std::cout, transmit_, transmitLength_);
        }
    }
    // Without a card a fetched frame stays pending, and no other is taken from the queue.
    if (!card_) return;
    // Only as much as the port takes now: a transmitter that stays busy must not hold
    // up the main loop. The rest of the frame goes on the next pass, before any other.
    while (transmitDone_ < transmitLength_) {
        const int written = card_->serialWritePort1(transmit_ + transmitDone_, transmitLength_ - transmitDone_);
        // The position is kept in transmitDone_: if 16 of 20 bytes were taken, the next pass
        // offers the remaining 4.
        if (written <= 0) return;
        transmitDone_ += written;
        QM_TRACE(trace_, 6, "pci->extInterfaceWrite %d/%d bytes\n", transmitDone_, transmitLength_);
    }
    ++stats_.sent;
    lastTransmission_ = now_;
    transmitted_ = true;
    if (transmit_[2] == 10) shutdownSent_ = true;  // the shutdown command, now wholly with the port
}

// Brings the flag bits in line with the configuration and queues message 7 only on a difference,
// so a steady configuration causes no traffic. Without a configuration the watchdog counts as
// enabled and GPS time as off.
void interfaceBoard::watchConfiguration() {
    if (!tempWatchdogDisable_) {
        const bool enabled = intItem(watchdogEnable, 1) != 0;
        if (enabled && !(configFlags_ & flagWatchdog)) {
            std::printf("Detected watchdog enable command\n");
            configFlags_ |= flagWatchdog;
            ifbQueueMsg(7);
        } else if (!enabled && (configFlags_ & flagWatchdog)) {
            std::printf("Detected watchdog disable command\n");
            configFlags_ &= static_cast<uint8_t>(~flagWatchdog);
            ifbQueueMsg(7);
        }
    } else if (configFlags_ & flagWatchdog) {
        // The temporary disable overrides the configured value. Clearing the flag ends the
        // condition, so this happens once rather than on each pass.
        std::printf("Temporary watchdog disable command\n");
        configFlags_ &= static_cast<uint8_t>(~flagWatchdog);
        ifbQueueMsg(7);
    }

    // Reduced to 0 or 1 so that a change between two nonzero values is not taken for a new
    // setting.
    const int useGps = intItem(useGpsTime, 0) != 0 ? 1 : 0;
    if (useGps != previousUseGps_) {
        configFlags_ = static_cast<uint8_t>(useGps ? configFlags_ | flagGpsTime : configFlags_ & ~flagGpsTime);
        ifbQueueMsg(7);
        previousUseGps_ = useGps;
    }
}

void interfaceBoard::walkOutputTest() {
    // The main loop passes here far more often than the bit should move; the step is taken only
    // when the second changes.
    if (now_.sec == testSecond_) return;
    testSecond_ = now_.sec;
    testBit_ = (testBit_ + 1) % 16;
    // One bit at a time, wrapping from 15 to 0. At bit 9 the mask leaves 0x0200 & 0xFDFF = 0, so
    // for that step all outputs are off.
    outputWord_ = static_cast<uint16_t>((1u << testBit_) & testMask);
    ifbQueueMsg(6);
}

// Each group is compared with its last values and touches the output word only on a change,
// because ifbSetOutputBit queues a message on every valid call.
void interfaceBoard::deriveOutputs() {
    const int rampLevel = faults_->faultItemLevel(faultDelayRamping) != 0 ? 1 : 0;
    const int rampState = intItem(delayRampEnable, 0) != 0 ? 1 : 0;
    if (rampLevel != lastRampLevel_ || rampState != lastRampState_) {
        ifbSetOutputBit(outRamping, rampLevel != 0);
        ifbSetOutputBit(outRampState, rampState != 0);
        std::printf("Ramping: %d Ramp State: %d\n", rampLevel, rampState);
        lastRampLevel_ = rampLevel;
        lastRampState_ = rampState;
    }

    const int statusLevel = faults_->groupFaultLevel(statusGroup);
    if (statusLevel != lastStatusLevel_) {
        // Level 0 gives operation alone, level 1 alarm and operation together, level 2 alarm
        // alone.
        const bool alarm = statusLevel != 0;
        // A marked shutdown keeps the operation bit down whatever the faults do.
        const bool operation = statusLevel != 2 && !shutdownMarked_;
        ifbSetOutputBit(outAlarm, alarm);
        ifbSetOutputBit(outOperation, operation);
        std::printf("Fstate: %d Alarm: %d Operation: %d\n", statusLevel, alarm ? 1 : 0, operation ? 1 : 0);
        lastStatusLevel_ = statusLevel;
    }

    const int bypass = faults_->faultItemLevel(faultBypassSwitch) != 0 ||
                               faults_->faultItemLevel(faultSoftwareBypass) != 0
                           ? 1
                           : 0;
    if (bypass != lastBypass_) {
        ifbSetOutputBit(outBypassControl, bypass != 0);
        ifbSetOutputBit(outBypass, bypass != 0);
        std::printf("Bypass Ctl: %d\n", bypass);
        lastBypass_ = bypass;
    }

    const int shutdown = shutdownMarked_ ? 1 : 0;
    if (shutdown != lastShutdown_) {
        ifbSetOutputBit(outShutdown, shutdown != 0);
        // The status block above runs only when the fault level changes, so a shutdown at a steady
        // level has to drop the operation bit here.
        if (shutdown) ifbSetOutputBit(outOperation, false);
        std::printf("Shutdown status: %d\n", shutdown);
        lastShutdown_ = shutdown;
    }
}

// A repeated request without force only queues message 9 and leaves the running shutdown,
// including its powerOff choice, as it was. With force the sequence starts over.
void interfaceBoard::ifbRequestShutdown(bool force, bool powerOff) {
    if (shutdownMarked_ && !force) {
        ifbQueueMsg(9);
        return;
    }
    powerOff_ = powerOff;
    // Progress of an earlier shutdown must not count for this one; writePending sets this again
    // once the new command has been written completely.
    shutdownSent_ = false;
    shutdownConfigBuilt_ = false;
    shutdownConfigAcknowledged_ = false;
    ifbQueueMsg(10);
    ifbQueueMsg(7);
    shutdownMarked_ = true;
}

// Bits outside 0 to 15 are ignored without a message. Otherwise message 6 is queued even when the
// word stays the same; bit 3 uses mask 0x0008.
void interfaceBoard::ifbSetOutputBit(int bit, bool value) {
    if (bit < 0 || bit > 15) return;
    const uint16_t mask = static_cast<uint16_t>(1u << bit);
    outputWord_ = static_cast<uint16_t>(value ? outputWord_ | mask : outputWord_ & ~mask);
    ifbQueueMsg(6);
}

void interfaceBoard::ifbSetTempWatchdogDisable(bool value) {
    // Raised first so that, with value true, the next watchConfiguration finds a flag to clear and
    // queues message 7 even if the watchdog flag was already off.
    configFlags_ |= flagWatchdog;
    tempWatchdogDisable_ = value;
}

int interfaceBoard::ifbPrintStats(char* buffer, int size) const {
    if (size <= 0) return 0;
    const int length = std::snprintf(
        buffer, static_cast<size_t>(size),
        "External Interface Board\n"
        "  Sent Packets:                       %8d\n"
        "  Received Packets:                   %8d RX State: %d\n"
        "                                      %6d %6d %6d\n"
        "  Receive Packet Timeouts:            %8d\n"
        "  Errored Packets:\n"
        "        SRC: %5d DST: %5d LEN: %5d CMD: %5d CSUM: %5d\n",
        stats_.sent, stats_.received, static_cast<int>(state_), ringRead_, ringWrite_, parsePos_, stats_.timeouts,
        stats_.src, stats_.dst, stats_.len, stats_.cmd, stats_.csum);
    if (length < 0) return 0;
    // snprintf returns the length the full text needs, not what fitted: with size 100 and 400
    // characters needed, 99 are in the buffer and 99 is returned.
    return length < size ? length : size - 1;
}

// The fallback also serves when no configuration was handed to ifbInit.
int32_t interfaceBoard::intItem(int32_t id, int32_t fallback) const {
    return config_ ? config_->registry().intValueOr(id, fallback) : fallback;
}
