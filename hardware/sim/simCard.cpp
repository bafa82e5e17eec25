// The simulated card's register file, its clock and its interrupt line.
#include "hardware/sim/simCard.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "services/clock.h"

using namespace cardRegister;

namespace {

// Plays the part of an audio card behind its registers, with time counted in samples in now_.
// advanceSamples moves that time, or syncLocked does once startRealTime has run, by turning
// elapsed clock time into ticks; a tick runs capture, playback, the PPS and the UARTs. The
// register calls take lock_, catch up with the clock, act, and then hand UART bytes and pulses to
// the peers with the lock released. Interrupt bits collect in intStatus_, and the line is up while
// one of them is also set in intMask_.
constexpr size_t maxKeptErrors = 256;

}  // namespace

simCard::simCard(const simCardConfig& config)
    : config_(config), flash_(config.flash), dsp_(config.dsp), externalPps_(config.externalPps) {
    if (!config.flashImage.empty()) {
        const int result = flash_.useBackingFile(config.flashImage);
        if (result != 0) {
            // The constructor still completes, so the refusal is kept in flashReachable_ and in
            // the error list.
            flashReachable_ = false;
            modelError("flash image " + config.flashImage + " cannot be used (" +
                       (result == -EWOULDBLOCK ? std::string("another process holds it") : std::strerror(-result)) +
                       "): the card cannot be opened");
        }
    }
    regs_[revisionId / 4] = config.revisionId;
    // The DMA engines start out held in reset, as dmaControl_ shows when read back.
    for (uint32_t n = 0; n < engines_.size(); ++n) dmaControl_ |= cardBit::engineReset(n);
    for (int s = 0; s < 2; ++s) {
        std::string error;
        if (!streams_[static_cast<size_t>(s)].source.configure(config.sources[static_cast<size_t>(s)], error)) {
            modelError(error);
        }
        streams_[static_cast<size_t>(s)].startOffset = config.startOffsets[static_cast<size_t>(s)];
        streams_[static_cast<size_t>(s)].block.resize(cardAudio::pairsPerBlock * 2);
    }
    converterRatesFromSources();
}

simCard::~simCard() { stopRealTime(); }

// Prints the error at once and keeps the newest 256 for modelErrors; the 257th pushes out the
// first.
void simCard::modelError(const std::string& text) {
    std::fprintf(stderr, "card model: %s\n", text.c_str());
    errors_.push_back(text);
    if (errors_.size() > maxKeptErrors) errors_.pop_front();
}

void simCard::raise(uint32_t bits) {
    intStatus_ |= bits;
    updateLine();
}

// Must run after a change to the status or the mask. Only a rising line counts as an interrupt, so
// a second bit raised while the first is still pending adds nothing to the counter, but the
// waiters are woken all the same.
void simCard::updateLine() {
    const bool line = (intStatus_ & intMask_) != 0;
    if (line && !lineActive_) ++counters_.interruptsRaised;
    lineActive_ = line;
    if (line) lineChanged_.notify_all();
}

// The value is taken before the UART output goes out, because delivery drops the lock and the card
// may change meanwhile.
uint32_t simCard::read32(uint32_t offset) {
    std::unique_lock<std::mutex> hold(lock_);
    syncLocked();
    const uint32_t value = readLocked(offset);
    deliverUartOutput(hold);
    return value;
}

void simCard::write32(uint32_t offset, uint32_t value) {
    std::unique_lock<std::mutex> hold(lock_);
    syncLocked();
    writeLocked(offset, value);
    deliverUartOutput(hold);
}

uint32_t simCard::readLocked(uint32_t offset) {
    // A misaligned or out-of-range read gives all ones; the matching write is ignored.
    if (offset % 4 != 0 || offset >= spaceBytes) return 0xFFFFFFFF;
    if (offset >= sgTables && offset < sgTables + sg_.size() * 4) return sg_[(offset - sgTables) / 4];
    if (offset >= serialBuffer && offset < serialBuffer + serialBufferBytes) {
        return serialBuffer_[(offset - serialBuffer) / 4];
    }
    switch (offset) {
    case intStatus: return intStatus_;
    case intMask: return intMask_;
    case boardControl: return readBoardControl();
    case boardStatus:
        return (boardControl_ & cardBit::relayBypass) || bypassSwitch_ ? 0 : cardBit::relayNormal;
    case dmaStatus: return dmaStatusValue();
    case dmaControl: return dmaControl_;
    case audioControl: return audioControl_;
    case audioStatus: return audioStatusValue();
    case analogLevel1: return streams_[0].level1;
    case analogLevel2: return streams_[0].level2;
    case digitalLevel1: return streams_[1].level1;
    case digitalLevel2: return streams_[1].level2;
    case uartTx: return uartTxValue();
    case uartRx: return uartRxValue();
    case analogCaptureCount: return streams_[0].captureCount;
    case digitalCaptureCount: return streams_[1].captureCount;
    case analogOutputCount: return streams_[0].outputCount;
    case digitalOutputCount: return streams_[1].outputCount;
    case analogDiversity: return streams_[0].diversity;
    case digitalDiversity: return streams_[1].diversity;
    case tenMhz:
        // Reading the measurement takes its interrupt away: the card code never clears
        // this bit itself.
        intStatus_ &= ~cardBit::tenMhzReady;
        return tenMhz_;
    case ppsSeconds: return ppsSeconds_;
    case hpiAddress:
    case hpiWriteData:
    case hpiData:
    case hpiStatus: return dsp_.readRegister(offset, now_);
    default:
        return offset <= lastRegister ? regs_[offset / 4] : 0xFFFFFFFF;
    }
}

void simCard::writeLocked(uint32_t offset, uint32_t value) {
    if (offset % 4 != 0 || offset >= spaceBytes) return;
    if (offset >= sgTables && offset < sgTables + sg_.size() * 4) {
        sg_[(offset - sgTables) / 4] = value;
        return;
    }
    if (offset >= serialBuffer && offset < serialBuffer + serialBufferBytes) {
        serialBuffer_[(offset - serialBuffer) / 4] = value;
        return;
    }
    switch (offset) {
    case intStatus:
        // Writing a one clears that bit: with 0x6 pending, a write of 0x2 leaves 0x4, and the line
        // stays up if the mask lets 0x4 through.
        intStatus_ &= ~value;
        updateLine();
        break;
    case intMask:
        intMask_ = value;
        updateLine();
        break;
    case boardControl:
        // A value with the busy bit goes whole to startSerialTransfer and is not stored here. The
        // reset bits below are acted on in both cases.
        if (value & cardBit::serialBusy) {
            startSerialTransfer(value);
        } else {
            boardControl_ = value;
        }
        // Master reset takes the same path as a write of 0xFF to the DMA control register.
        if (value & cardBit::dmaMasterReset) dmaControlWritten(0xFF);
        dsp_.setReset((value & cardBit::dspReset) != 0);
        break;
    case dmaStatus: {
        // Bits 16 to 23 hold one flag per engine, and a write replaces them all: 0x00050000 sets
        // flagB in engines 0 and 2 and clears it in the others.
        const uint32_t flagsB = value >> 16 & 0xFF;
        for (uint32_t n = 0; n < engines_.size(); ++n) engines_[n].flagB = (flagsB >> n & 1) != 0;
        dmaTimeoutCycles_ = value & cardBit::dmaTimeoutCyclesMask;
        break;
    }
    case dmaControl: dmaControlWritten(value); break;
    case audioControl: audioControlWritten(value); break;
    case audioStatus:
        // The low byte clears latched analog events and the next byte digital ones, one bit for
        // each one written. The upper half is different: it replaces the enables outright.
        streams_[0].latched &= ~(value & 0xFF);
        streams_[1].latched &= ~(value >> 8 & 0xFF);
        audioEnables_ = value & 0xFFFF0000;
        break;
    case uartTx: uartTxWritten(value); break;
    case uartRx: uartRxWritten(value); break;
    case hpiAddress:
    case hpiWriteData:
    case hpiStatus: dsp_.writeRegister(offset, value, now_); break;
    case analogDiversity: streams_[0].diversity = value; break;
    case digitalDiversity: streams_[1].diversity = value; break;
    case tenMhz: {
        // Only the top six bits can be written; the lower 26 keep the measurement, so a control
        // write cannot disturb a result not yet read.
        const uint32_t control = 0xFC000000;
        tenMhz_ = (tenMhz_ & ~control) | (value & control);
        if (value & cardBit::tenMhzRestart) tenMhzPhase_ = config_.tenMhzStartCount;
        break;
    }
    case revisionId:
    case boardStatus:
    case analogLevel1:
    case analogLevel2:
    case digitalLevel1:
    case digitalLevel2:
    case analogCaptureCount:
    case digitalCaptureCount:
    case analogOutputCount:
    case digitalOutputCount:
    case ppsSeconds:
    case hpiData:
        break;  // read-only
    default:
        if (offset <= lastRegister) regs_[offset / 4] = value;
        break;
    }
}

// Call with the lock held; it is held again on return, but may have been released in between, so
// state read earlier may be stale. The peers and their bytes are moved to locals first, so nothing
// in uarts_ is touched while unlocked.
void simCard::deliverUartOutput(std::unique_lock<std::mutex>& hold) {
    std::array<std::vector<uint8_t>, 3> out;
    std::array<simUartPeer*, 3> peers{};
    bool any = false;
    for (size_t p = 0; p < uarts_.size(); ++p) {
        peers[p] = uarts_[p].peer;
        if (uarts_[p].outgoing.empty()) continue;
        out[p].swap(uarts_[p].outgoing);
        any = true;
    }
    const uint32_t pulses = ppsToDeliver_;
    const uint32_t lastSecond = ppsSeconds_;
    // Cleared before the unlock, so that another thread delivering meanwhile does not send the
    // same pulses again.
    ppsToDeliver_ = 0;
    if (!any && pulses == 0) return;
    // A peer may answer at once through toCard, which takes the lock.
    hold.unlock();
    for (size_t p = 0; p < out.size(); ++p) {
        if (!peers[p]) continue;
        if (!out[p].empty()) peers[p]->fromCard(static_cast<int>(p), out[p].data(), out[p].size());
        // Pulses that piled up go out oldest first, each with its own second: three pending at
        // second 10 are sent as 8, 9 and 10.
        for (uint32_t k = pulses; k > 0; --k) peers[p]->pps(lastSecond - k + 1);
    }
    hold.lock();
}

// Waits once and does not loop, so it can return false before the timeout after a wakeup with no
// interrupt pending. wakeInterruptWaiters relies on this to get a waiter out early.
bool simCard::waitForInterruptLine(int64_t timeoutUs) {
    std::unique_lock<std::mutex> hold(lock_);
    syncLocked();
    deliverUartOutput(hold);
    const auto seen = [this] { return !lineHeld_ && (intStatus_ & intMask_) != 0; };
    if (seen()) return true;
    lineChanged_.wait_for(hold, std::chrono::microseconds(timeoutUs));
    return seen();
}

void simCard::wakeInterruptWaiters() {
    std::lock_guard<std::mutex> hold(lock_);
    lineChanged_.notify_all();
}

// Holding hides the line from waitForInterruptLine only; status bits still collect, and the
// release wakes the waiters to find them.
void simCard::holdInterruptLine(bool held) {
    std::lock_guard<std::mutex> hold(lock_);
    lineHeld_ = held;
    if (!held) lineChanged_.notify_all();
}

// Keeps the host pointer without owning it, so the memory must outlive the mapping until unmapDma.
// Mapping the same physical address again replaces the entry.
void simCard::mapDma(uint32_t physical, uint8_t* host, uint32_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    dma_[physical] = {host, bytes};
}

void simCard::unmapDma(uint32_t physical) {
    std::lock_guard<std::mutex> hold(lock_);
    dma_.erase(physical);
}

// Finds the last buffer that starts at or below the address and checks that the whole range fits.
// In a buffer of 0x200 bytes at 0x1000, 0x100 bytes at 0x1100 just fit and 0x101 do not. A miss
// raises the fatal DMA interrupt and returns null, which the caller must check.
uint8_t* simCard::dmaTarget(uint32_t physical, uint32_t bytes, const char* what) {
    auto it = dma_.upper_bound(physical);
    if (it != dma_.begin()) {
        --it;
        // Held in 64 bits so that adding the length cannot wrap round and pass the check.
        const uint64_t offset = physical - it->first;
        if (offset + bytes <= it->second.second) return it->second.first + offset;
    }
    char text[128];
    std::snprintf(text, sizeof text, "%s of %u bytes at 0x%08x lies outside every DMA buffer", what,
                  bytes, physical);
    modelError(text);
    ++counters_.fatalDmaErrors;
    raise(cardBit::fatalDma);
    return nullptr;
}

// Moves time by hand, without looking at the clock. The pulses and UART bytes of the whole stretch
// reach the peers together at the end, not sample by sample.
void simCard::advanceSamples(int64_t samples) {
    std::unique_lock<std::mutex> hold(lock_);
    advanceLocked(samples);
    deliverUartOutput(hold);
}

// Needs the lock. The target is worked out from the fixed base and not from the last call, so
// rounding down to whole samples never adds up to drift. Without real time it does nothing, and
// time stands still until advanceSamples.
void simCard::syncLocked() {
    if (!realTime_.load(std::memory_order_relaxed)) return;
    const int64_t elapsedUs = monotonicUs() - realTimeBaseUs_;
    const int64_t target = realTimeBaseSamples_ + elapsedUs * cardAudio::sampleRate / 1000000;
    if (target > now_) advanceLocked(target - now_);
}

void simCard::startRealTime() {
    std::lock_guard<std::mutex> hold(lock_);
    if (realTime_.load()) return;
    // These two bases belong together: the card's present sample is tied to the present moment, so
    // samples already advanced by hand are kept.
    realTimeBaseUs_ = monotonicUs();
    realTimeBaseSamples_ = now_;
    realTime_.store(true);
    stopThread_.store(false);
    // Interrupts must come on time even while nobody touches a register: the thread
    // wakes when the next block ends or the next PPS comes, and the clock alone says how
    // far the card has got by then.
    const int refused = clockThread_.start("simCardClock", [this] {
        // The new thread stops here until startRealTime gives up the lock, and the wait below
        // releases it again so that register calls can get in.
        std::unique_lock<std::mutex> inner(lock_);
        while (!stopThread_.load()) {
            // The extra 50 microseconds make up for the division rounding down; without them the
            // thread could wake just short of the event and have to wait again.
            const int64_t waitUs = samplesToNextEvent() * 1000000 / cardAudio::sampleRate + 50;
            threadWake_.wait_for(inner, std::chrono::microseconds(waitUs));
            syncLocked();
            deliverUartOutput(inner);
        }
    });
    if (refused == 0) return;
    // A card whose time stands still would only seem to run: it refuses to be opened.
    realTime_.store(false);
    clockRefused_ = true;
    modelError("clock thread cannot start (" + std::string(std::strerror(refused)) + "): the card cannot be opened");
}

// Samples until the nearest second, block boundary or full capture block. On a boundary the
// remainder is zero and the result is a full span, not 0, so the clock thread does not spin. A
// capture block is looked at separately because its fill need not line up with the card's block
// clock.
int64_t simCard::samplesToNextEvent() const {
    int64_t next = cardAudio::sampleRate - now_ % cardAudio::sampleRate;
    next = std::min<int64_t>(next, cardAudio::samplesPerBlock - now_ % cardAudio::samplesPerBlock);
    for (const stream& st : streams_) {
        if (st.capturing) next = std::min<int64_t>(next, cardAudio::samplesPerBlock - st.filled);
    }
    return next;
}

void simCard::stopRealTime() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Set under the lock, so the thread cannot test the flag, miss the notification and then
        // sleep its full wait.
        stopThread_.store(true);
        threadWake_.notify_all();
    }
    // Joined without the lock, which the thread needs in order to leave its wait; holding it here
    // would deadlock.
    clockThread_.join();
    std::lock_guard<std::mutex> hold(lock_);
    // One last catch-up while realTime_ is still set, so the time up to the stop is counted.
    if (realTime_.load()) syncLocked();
    realTime_.store(false);
}

void simCard::advanceLocked(int64_t samples) {
    for (int64_t i = 0; i < samples; ++i) tickSample();
}

// One card sample: capture, the output of the delay lines, playback blocks on the block
// clock, the 1PPS and the UARTs.
void simCard::tickSample() {
    // True at sample 0 as well, so the playback engines are served before the first sample is put
    // out.
    const bool blockTick = now_ % cardAudio::samplesPerBlock == 0;
    if (blockTick) {
        for (int s = 0; s < 2; ++s) {
            streams_[static_cast<size_t>(s)].underrunRaised = false;
            // A playback engine takes every block it holds, as a card's output FIFO drains
            // a late engine in a burst: the blocks land in the delay line by their
            // positions, so one that waited in an idle engine is not played late for ever.
            const uint32_t n = s == simAnalog ? 1 : 3;
            // Ends when the engine stops working, and at the latest after one full table of
            // entries, so a table that loops cannot hold the tick for ever.
            for (uint32_t b = 0; b < sgEntriesPerEngine && engines_[n].working; ++b) readPlaybackBlock(s);
        }
        pollPtys();
    }
    for (int s = 0; s < 2; ++s) {
        stream& st = streams_[static_cast<size_t>(s)];
        // A stream that is not capturing puts out nothing either: both steps below are skipped.
        if (!st.capturing) continue;
        int32_t left = 0;
        int32_t right = 0;
        // The source is asked by the stream's own capture count and not by now_, so a ramp matches
        // the count that the card reports for the stream.
        st.source.sample(st.captureCount, left, right);
        captureSample(s, left, right);
        outputSample(s, left, right);
    }
    ++now_;
    // Tested after the increment, so the first pulse comes one full second after sample 0.
    if (now_ % cardAudio::sampleRate == 0) ppsPulse();
    carryUartLines();
}

simCardCounters simCard::counters() {
    std::lock_guard<std::mutex> hold(lock_);
    syncLocked();
    simCardCounters c = counters_;
    c.samples = now_;
    for (size_t s = 0; s < 2; ++s) {
        c.captureCount[s] = streams_[s].captureCount;
        c.captureStartCount[s] = streams_[s].startedAt;
        // How long a stopped stream has stood still, in samples; 0 while it captures.
        c.captureStillSamples[s] = streams_[s].capturing ? 0 : now_ - streams_[s].stoppedSample;
        c.outputCount[s] = streams_[s].outputCount;
        c.currentDelay[s] = streams_[s].currentDelay;
        c.streams[s] = streams_[s].counters;
    }
    c.ppsSeconds = ppsSeconds_;
    c.dac = dac_;
    return c;
}

std::vector<simSerialTransfer> simCard::serialLog() {
    std::lock_guard<std::mutex> hold(lock_);
    // Oldest first: once the ring is full the next slot to reuse holds the oldest.
    std::vector<simSerialTransfer> log(serialLog_.begin() + static_cast<long>(serialLogNext_), serialLog_.end());
    // With five entries and the next slot at 2, the result runs 2, 3, 4, 0, 1.
    log.insert(log.end(), serialLog_.begin(), serialLog_.begin() + static_cast<long>(serialLogNext_));
    return log;
}

std::vector<simOutputPair> simCard::recordedOutput(int s) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto& recorded = streams_[static_cast<size_t>(s & 1)].recorded;
    return {recorded.begin(), recorded.end()};
}

std::vector<std::string> simCard::modelErrors() {
    std::lock_guard<std::mutex> hold(lock_);
    return {errors_.begin(), errors_.end()};
}

uint8_t simCard::converterRegister(int converter, uint8_t reg) {
    std::lock_guard<std::mutex> hold(lock_);
    return converters_[static_cast<size_t>(converter & 1)][reg & 0x7F];
}

std::array<std::vector<uint8_t>, 2> simCard::setupWords() {
    std::lock_guard<std::mutex> hold(lock_);
    return setupWords_;
}

bool simCard::setSource(int s, const simSourceConfig& source, std::string& error) {
    std::lock_guard<std::mutex> hold(lock_);
    // Samples already due are taken from the old source before it is replaced.
    syncLocked();
    const bool ok = streams_[static_cast<size_t>(s & 1)].source.configure(source, error);
    // Runs even when configure fails, since the source has then changed to silence. The unlocked
    // bit likewise follows the request and not the result.
    converterRatesFromSources();
    setLevelBit(s & 1, cardBit::unlocked, !source.locked);
    return ok;
}

void simCard::setStartOffset(int s, uint32_t offset) {
    std::lock_guard<std::mutex> hold(lock_);
    streams_[static_cast<size_t>(s & 1)].startOffset = offset & cardAudio::counterMask;
}

void simCard::injectHeaderFault(int s, simHeaderFault fault, uint32_t movedTo) {
    std::lock_guard<std::mutex> hold(lock_);
    syncLocked();
    streams_[static_cast<size_t>(s & 1)].headerFault = fault;
    // Capped at the last pair of the block, so a moved header stays inside it.
    streams_[static_cast<size_t>(s & 1)].headerMovedTo = std::min(movedTo, cardAudio::pairsPerBlock - 1);
}

void simCard::injectProtocolError(int s) {
    std::lock_guard<std::mutex> hold(lock_);
    syncLocked();
    ++streams_[static_cast<size_t>(s & 1)].counters.protocolErrors;
    audioEvent(s & 1, cardBit::protocolError);
}

void simCard::setBypassSwitch(bool on) {
    std::lock_guard<std::mutex> hold(lock_);
    bypassSwitch_ = on;
}

void simCard::setSerialBusyReads(uint32_t reads) {
    std::lock_guard<std::mutex> hold(lock_);
    serialBusyReads_ = reads;
}

void simCard::setSerialStuckBusy(bool stuck) {
    std::lock_guard<std::mutex> hold(lock_);
    serialStuck_ = stuck;
}

void simCard::setFlashReadsStuck(bool stuck) {
    std::lock_guard<std::mutex> hold(lock_);
    flashReadsStuck_ = stuck;
}

void simCard::injectReceiveError(int port, int group) {
    std::lock_guard<std::mutex> hold(lock_);
    // Both numbers wrap at three, so port 4 means port 1.
    raise(cardBit::uartReceiveError(static_cast<uint32_t>(group) % 3, static_cast<uint32_t>(port) % 3));
}

void simCard::injectDmaTimeout() {
    std::lock_guard<std::mutex> hold(lock_);
    raise(cardBit::dmaTimeout);
}

void simCard::stopCapture(int s) {
    std::lock_guard<std::mutex> hold(lock_);
    syncLocked();
    // Goes through the same path as a register write that clears the capture bit, so the other
    // control bits keep their values.
    audioControlWritten(audioControl_ & ~(s == simDigital ? cardBit::digitalCapture : cardBit::analogCapture));
}

void simCard::injectFatalDma() {
    std::lock_guard<std::mutex> hold(lock_);
    // Raises only the interrupt; unlike a miss in dmaTarget, it leaves the fatal error counter and
    // the error list alone.
    raise(cardBit::fatalDma);
}

void simCard::setExternalPps(bool present) {
    std::lock_guard<std::mutex> hold(lock_);
    // Time up to now runs with the old PPS setting, and the new one counts from here.
    syncLocked();
    externalPps_ = present;
}

simDspConfig simCard::dspConfig() {
    std::lock_guard<std::mutex> hold(lock_);
    return dsp_.config();
}

void simCard::setDspConfig(const simDspConfig& config) {
    std::lock_guard<std::mutex> hold(lock_);
    syncLocked();
    dsp_.setConfig(config);
}

uint32_t simCard::dspWord(uint32_t address) {
    std::lock_guard<std::mutex> hold(lock_);
    syncLocked();
    // The DSP model is given the card's time, so the card catches up first.
    return dsp_.word(address, now_);
}

void simCard::setDspWord(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> hold(lock_);
    dsp_.setWord(address, value);
}

std::vector<simDspWrite> simCard::dspPeripheralWrites() {
    std::lock_guard<std::mutex> hold(lock_);
    return dsp_.peripheralWrites();
}

// Does not catch up with the clock: the answer is as of the last call that did.
bool simCard::dspProgramRunning() {
    std::lock_guard<std::mutex> hold(lock_);
    return dsp_.programRunning();
}

uint32_t simCard::dspResets() {
    std::lock_guard<std::mutex> hold(lock_);
    return dsp_.resets();
}
