// The simulated DSP: host-port operations, memory, reset and the test program's stand-in.
#include "hardware/sim/simDsp.h"

#include <cstddef>

#include "hardware/cardRegisters.h"

namespace {

using namespace cardBit;

constexpr size_t maxLoggedWrites = 1024;
// Starting any of these makes a status write count; hold and run bits written without
// hpiControlBusy have no effect.
constexpr uint32_t operationBits = hpiWriteBusy | hpiReadBusy | hpiControlBusy;
constexpr uint32_t tagMask = 0xFFFF0000;

}  // namespace

uint32_t simDsp::readRegister(uint32_t offset, int64_t now) {
    catchUp(now);
    switch (offset) {
    case cardRegister::hpiAddress: return address_;
    case cardRegister::hpiWriteData: return writeData_;
    case cardRegister::hpiData: return readData_;
    // Reads of the status drive an operation forward, not time. The value returned is the one from
    // before this read's progress: with busyReads = 2, two reads show busy, the second completes
    // the operation, and the third returns 0.
    case cardRegister::hpiStatus: {
        const uint32_t busy = pending_;
        if (pending_ != 0 && !config_.hostPortStuck) {
            if (busyLeft_ > 0) --busyLeft_;
            if (busyLeft_ == 0) complete(pending_, now);
        }
        return busy;
    }
    default: return 0;
    }
}

void simDsp::writeRegister(uint32_t offset, uint32_t value, int64_t now) {
    catchUp(now);
    switch (offset) {
    case cardRegister::hpiAddress: address_ = value; break;
    case cardRegister::hpiWriteData: writeData_ = value; break;
    case cardRegister::hpiStatus: {
        const uint32_t started = value & operationBits;
        if (started == 0) break;
        if (started & hpiControlBusy) controlWord_ = value;
        // An operation started while another is pending joins it, and the busy count starts again
        // for both.
        pending_ |= started;
        busyLeft_ = config_.busyReads;
        if (busyLeft_ == 0 && !config_.hostPortStuck) complete(pending_, now);
        break;
    }
    default: break;
    }
}

// The write goes before the read, so starting both reads back the word just stored. The address
// and data registers are used as they stand at completion, not as they were at the start.
void simDsp::complete(uint32_t operations, int64_t now) {
    if (operations & hpiWriteBusy) store(address_, writeData_, now);
    if (operations & hpiReadBusy) readData_ = load(address_);
    if (operations & hpiControlBusy) control(controlWord_);
    pending_ = 0;
}

// Hold is handled before run, so a word with both bits drops a pending answer and starts the
// program afresh. Run is ignored while reset is held.
void simDsp::control(uint32_t word) {
    if (word & hpiHold) {
        running_ = false;
        answerPending_ = false;
    }
    if ((word & hpiRun) && !reset_) {
        running_ = true;
        if (!config_.neverReady) memory_[requestWord] = readyValue;
    }
}

void simDsp::setReset(bool held) {
    // Only the change from released to held counts. Memory and pending host-port operations
    // survive a reset, and releasing it does not start the program.
    if (held && !reset_) ++resets_;
    reset_ = held;
    if (held) {
        running_ = false;
        answerPending_ = false;
    }
}

void simDsp::store(uint32_t address, uint32_t value, int64_t now) {
    address &= ~3u;
    memory_[address] = value;
    if (address >= peripheralBase) {
        writes_.push_back({address, value});
        if (writes_.size() > maxLoggedWrites) writes_.pop_front();
    }
    if (!running_ || address != requestWord) return;
    const uint32_t test = value & (sdramTest | fifoTest);
    // Exactly one test bit must be set; a request with both or neither gets no answer.
    if (test != sdramTest && test != fifoTest) return;
    if (config_.neverAnswers) return;
    const bool fails = test == sdramTest ? config_.sdramFails : config_.fifoFails;
    answer_ = (value & tagMask) | answerDone | (fails ? 0 : answerPassed);
    answerDue_ = now + static_cast<int64_t>(config_.answerDelayMs) * cardAudio::sampleRate / 1000;
    answerPending_ = true;
    // With no delay the answer is already due and lands in memory here.
    catchUp(now);
}

uint32_t simDsp::load(uint32_t address) const {
    address &= ~3u;
    const auto it = memory_.find(address);
    uint32_t value = it == memory_.end() ? 0 : it->second;
    // Stuck bits are applied on reading, so memory_ keeps the stored value. Low wins over high: 5
    // with stuckHigh 2 and stuckLow 1 reads as 6.
    if (address < internalMemoryEnd) value = (value | config_.stuckHigh) & ~config_.stuckLow;
    return value;
}

uint32_t simDsp::word(uint32_t address, int64_t now) {
    catchUp(now);
    return load(address);
}

void simDsp::catchUp(int64_t now) {
    if (!answerPending_ || now < answerDue_) return;
    memory_[answerWord] = answer_;
    answerPending_ = false;
}
