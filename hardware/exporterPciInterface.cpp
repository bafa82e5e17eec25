// The card object: construction and start, board and audio control under the device
// mutex, DMA buffers and transfers, and the operations not there yet.
#include "hardware/exporterPciInterface.h"

#include <execinfo.h>

#include <cmath>
#include <cstdio>
#include <mutex>

#include "hardware/cardReport.h"
#include "hardware/dmaHandler.h"
#include "osAbstraction/hexDump.h"

namespace {

constexpr const char* sourceName = "exporterPciInterface";
constexpr uint32_t cardVendorId = 0x10EE;
constexpr uint32_t cardDeviceId = 0x1008;
constexpr uint32_t initialDiversity = 0x01105622;  // rate 17, 22050 samples (0.5 s)
constexpr uint32_t initialDmaStatus = 0xE0000000;  // DMA time-out cycles 14
constexpr int noDmaMemory = -16;

using holdDevice = std::lock_guard<pciKit::kitMutex>;


// A level reading of the card as a positive fraction of full scale.
float levelFraction(uint32_t half) { return std::fabs(static_cast<float>(static_cast<int16_t>(half)) / 32768.0f); }

}  // namespace

// A card that cannot be opened leaves device_ null and the object still usable: the methods that
// need the card test device_ and return early. The library is given the address of traceLevel, so
// the destructor has to take it back.
exporterPciInterface::exporterPciInterface(pciKit::driver& kit) : kit_(&kit) {
    eeSetTraceLevel(&traceLevel);
    device_ = eeOpenCard(kit, cardVendorId, cardDeviceId);
    if (device_) {
        ownEngine_ = std::make_unique<eeSerialEngine>(device_);
        engine_ = ownEngine_.get();
    }
    for (auto& ring : rxRing_) ring = std::make_unique<uint8_t[]>(serialRingBytes);
}

// Opens no card and borrows the engine given: ownEngine_ stays empty, so the caller keeps
// ownership and the engine must outlive its use here.
exporterPciInterface::exporterPciInterface(serialEngine* engine) : engine_(engine) {
    for (auto& ring : rxRing_) ring = std::make_unique<uint8_t[]>(serialRingBytes);
}

// The order matters: engines, interrupts, buffers, device, library. Unlocking the buffers earlier
// would let a running engine write to memory already given back.
exporterPciInterface::~exporterPciInterface() {
    if (device_) {
        stopDmaEngines();
        // Interrupts stop first, so that the handler no longer touches the buffers.
        if (ee_IntIsEnabled(device_)) ee_IntDisable(device_);
        for (auto& entry : dmaBuffers_) device_->hDev->dmaBufUnlock(entry.second);
        DeviceClose(device_);
    }
    if (kit_) {
        const pciKit::kitStatus status = eePciLibClose(*kit_);
        if (status != pciKit::statusSuccess) {
            std::printf("ee_diag: Failed to uninit the EE_PCI library: (%d) %s\n", static_cast<int>(status),
                        eeLastError());
        }
        // The library holds a pointer to this object's traceLevel, which is about to go.
        eeSetTraceLevel(nullptr);
    }
}

// A running engine goes on reading and writing host memory: every engine is put in reset
// and the card is read back, so that it has taken the reset before the caller releases
// the buffers the engines were given.
void exporterPciInterface::stopDmaEngines() {
    if (!device_) return;
    holdDevice hold(device_->mutex);
    eeResetDmaMaster(device_);
    device_->activeEngines = 0;
    eeReadDmaControl(device_);
}

// Quiets the card, brings registers and device flags to a matching start, enables interrupts, then
// sets up the DMA engines. If interrupts cannot be enabled, it returns before the engines and
// diversity delays are touched.
int exporterPciInterface::initializeFpga() {
    if (!device_) {
        // Without a card there are no registers to set up.
        flashSize_.store(0, std::memory_order_relaxed);
        cardError(sourceName, "initializeFpga", "No card to initialize\n");
        return -2;
    }
    initializeSerialFlash();

    EE_DEVICE* dev = device_;
    {
        holdDevice hold(dev->mutex);
        // intMask is the software copy of the mask register. Other methods change bits in it and
        // write it out whole, so copy and register have to change together. At 0 no interrupt
        // comes while the state is reset.
        dev->intMask = 0;
        eeWriteIntMask(dev, 0);
        eeWriteIntStatus(dev, 0xFFFFFFFF);
        eeWriteAudioStatusRegister(dev, 0);

        // configureSrcs is given nothing but the device, so these flags have to be set before it
        // runs. The card starts with bypass requested and capture off.
        dev->srcsConfigured = 0;
        dev->bypassRequested = 1;
        dev->srcLoopback = dev->fpgaLoopback = dev->fpgaLoopbackCrossed = dev->digitalSlaved = 0;
        dev->analogCaptureOn = dev->digitalCaptureOn = dev->analogMute = dev->digitalMute = 0;
        configureSrcs(dev);
        eeReadIntStatus(dev);
        eeReadAudioStatusRegister(dev);
        eeWriteAudioStatusRegister(dev, 0xFFFF);
        eeReadAudioStatusRegister(dev);
    }
    // The handler can run as soon as ee_IntEnable succeeds, so the owner has to be in place by
    // then.
    dev->owner = this;
    if (ee_IntEnable(dev, genericIntHandler, 0xFFFFFFFF) != pciKit::statusSuccess) {
        cardError(sourceName, "initializeFpga", "Failed enabling interrupts: %s", eeLastError());
        return -2;
    }
    if (traceLevel.load(std::memory_order_relaxed) > 0) std::printf("Interrupts enabled\n");

    holdDevice hold(dev->mutex);
    freshDmaEngines(initialDmaStatus);
    fatalDma_ = 0;
    eeWriteAnalogDiversity(dev, initialDiversity);
    eeWriteDigitalDiversity(dev, initialDiversity);
    return 0;
}

int exporterPciInterface::getFatalDmaFlag() {
    holdDevice hold(deviceMutex());
    return fatalDma_;
}

// Returns whether a new measurement has come since the last call and clears that mark; value and
// code are written either way. A null pointer returns 0 and leaves the mark for the next caller.
int exporterPciInterface::getTenMhzError(uint32_t* value, uint8_t* code) {
    if (!value || !code) return 0;
    holdDevice hold(deviceMutex());
    *value = tenMhzValue_;
    *code = tenMhzCode_;
    const int fresh = tenMhzNew_;
    tenMhzNew_ = 0;
    return fresh;
}

void exporterPciInterface::configureTenMhz(uint8_t a, uint8_t b, uint8_t c) {
    if (!device_) return;
    holdDevice hold(device_->mutex);
    uint32_t value = eeReadTenMhz(device_);
    value = cardBit::withBit(value, 1u << 29, a != 0);
    value = cardBit::withBit(value, 1u << 28, b != 0);
    value = cardBit::withBit(value, cardBit::driveInternalPps, c != 0);
    eeWriteTenMhz(device_, value | cardBit::tenMhzRestart);
    // The measurement raises its own interrupt: masking it would leave the oscillator loop
    // waiting for some other card interrupt, and for none at all while capture is stopped.
    device_->intMask |= cardBit::tenMhzReady;
    eeWriteIntMask(device_, device_->intMask);
}

// Changes the same register as configureTenMhz but adds no restart. The low byte of on decides:
// 256 counts as off.
void exporterPciInterface::setDriveInternalPps(int on) {
    if (!device_) return;
    holdDevice hold(device_->mutex);
    eeWriteTenMhz(device_, cardBit::withBit(eeReadTenMhz(device_), cardBit::driveInternalPps, (on & 0xFF) != 0));
}

int exporterPciInterface::setBypass(int on) {
    if (!device_) return 0;
    holdDevice hold(device_->mutex);
    device_->bypassRequested = on;
    eeWriteBoardControl(device_, cardBit::withBit(eeReadBoardControl(device_), cardBit::relayBypass, on != 0));
    return 0;
}

// True if the relay is not in its normal position or bypass has been requested, so it holds from
// the moment of setBypass, whatever the relay reports. getAudioStatus gives the two apart.
int exporterPciInterface::isBypassActive() {
    if (!device_) return 0;
    holdDevice hold(device_->mutex);
    return (eeReadBoardStatus(device_) & cardBit::relayNormal) == 0 || device_->bypassRequested;
}

int exporterPciInterface::resetDmaMaster() {
    if (!device_) return 0;
    holdDevice hold(device_->mutex);
    return eeResetDmaMaster(device_);
}

// freshDmaEngines writes the whole status register, so the time-out cycles are read first and
// passed through; the other bits are written as 0.
int exporterPciInterface::renewDmaEngines() {
    if (!device_) return 0;
    holdDevice hold(device_->mutex);
    freshDmaEngines(eeReadDmaStatus(device_) & cardBit::dmaTimeoutCyclesMask);
    return 0;
}

// The caller must hold the device mutex, as initializeFpga and renewDmaEngines do. Clearing
// activeEngines makes the next dmaTransfer enable the DMA interrupts again.
void exporterPciInterface::freshDmaEngines(uint32_t dmaStatus) {
    EE_DEVICE* dev = device_;
    dev->activeEngines = 0;
    eeInitDmaEngines(dev);
    eeWriteDmaStatus(dev, dmaStatus);
    eeWriteDmaControl(dev, 0xFF);
    eeResetDmaMaster(dev);
}

int exporterPciInterface::getFpgaRevision(int* major, int* minor, int* build, int* board) {
    if (!device_) return 0;
    holdDevice hold(device_->mutex);
    // One byte a field, highest first, with the board counted from 0 in the register: 0x02050A01
    // reads as major 2, minor 5, build 10, board 2. Without a card the outputs stay unwritten.
    const uint32_t revision = eeReadRevisionId(device_);
    *major = static_cast<int>(revision >> 24);
    *minor = static_cast<int>(revision >> 16 & 0xFF);
    *build = static_cast<int>(revision >> 8 & 0xFF);
    *board = static_cast<int>(revision & 0xFF) + 1;
    return 0;
}

int exporterPciInterface::getCaptureOffset(int digital, float* seconds) {
    if (!device_) return 0;
    holdDevice hold(device_->mutex);
    // The unsigned difference, masked below, stays right when one counter has wrapped and the
    // other has not: capture at 5 and output 3 short of the wrap give 8.
    const uint32_t capture = digital ? eeReadDigitalCaptureCount(device_) : eeReadAnalogCaptureCount(device_);
    const uint32_t output = digital ? eeReadDigitalOutputCount(device_) : eeReadAnalogOutputCount(device_);
    *seconds = static_cast<float>((capture - output) & cardAudio::counterMask) / static_cast<float>(cardAudio::sampleRate);
    return 0;
}

void exporterPciInterface::setDigitalMute(uint8_t on) {
    if (!device_) return;
    holdDevice hold(device_->mutex);
    eeMuteDigital(device_, on != 0);
}

void exporterPciInterface::setAnalogMute(uint8_t on) {
    if (!device_) return;
    holdDevice hold(device_->mutex);
    eeMuteAnalog(device_, on != 0);
}

// Sets the headphone volume on a square curve: 50 gives 2500 * 107374 = 268435000, about a quarter
// of the value at 100. The product still fits an int at 141; from 142 it is held at INT32_MAX. 100
// has its own case, as the formula would end slightly below 0x3FFFFFFF.
void exporterPciInterface::setLevelThreshold(int percent) {
    if (!device_) return;
    holdDevice hold(device_->mutex);
    // Computed in 64 bits: the square of a percentage above 141 would overflow an int.
    const int64_t scaled = percent == 100 ? 0x3FFFFFFF : int64_t{percent} * percent * 107374;
    headphoneVolume_ = static_cast<int>(scaled > INT32_MAX ? INT32_MAX : scaled);
    // The low byte is not volume: bit 0 follows the digital capture state and has to be repeated
    // here, or a volume change would clear it.
    eeWriteHeadphoneVolume(device_, (static_cast<uint32_t>(headphoneVolume_) & 0x7FFFFF00) |
                                        (device_->digitalCaptureOn == 1 ? 1u : 0u));
}

// Packs the rate into bits 20-31 and the delay in samples into bits 0-19: 0.5 s at rate 17 gives
// 22050 and the word 0x01105622, as set at start. The delay field ends at 1048575 samples, about
// 23.8 s; a longer delay keeps just its low 20 bits.
int exporterPciInterface::setDiversityDelay(int digital, float seconds, float rate) {
    if (!device_) return 0;
    holdDevice hold(device_->mutex);
    // The rate field is 12 bits wide: a rate of 4096 would wrap to 0 (an instant jump).
    const float clamped = std::fmin(std::fmax(rate, 0.0f), 4095.0f);
    const uint32_t rateField = static_cast<uint32_t>(clamped) << 20;
    const uint32_t delay = static_cast<uint32_t>(static_cast<int>(seconds * 44100.0f)) & 0xFFFFF;
    (digital ? eeWriteDigitalDiversity : eeWriteAnalogDiversity)(device_, rateField | delay);
    return 0;
}

// Turns the gain into a code by counting how often 65535 * 10^(dB/10) is halved until it is no
// more than 1: 0 dB gives 16, -10 dB (6553.5) gives 13. Above 0 dB the code is 23, below -100 dB
// it is 0.
int exporterPciInterface::setAudioGain(float dB, float ramp) {
    if (!device_) return 0;
    uint32_t shift = 0;
    if (dB > 0.0f) {
        shift = 23;
    } else if (dB >= -100.0f) {
        for (double level = 65535.0 * std::pow(10.0, dB / 10.0); level > 1.0; level /= 2.0) ++shift;
    }
    // The ramp field has 7 bits. 90 / 0.743 cuts to 121, so longer ramps are held at that code; 10
    // gives 13.
    const uint32_t rampCode = ramp > 90.0f ? 121u : static_cast<uint32_t>(static_cast<int>(ramp / 0.743f));
    holdDevice hold(device_->mutex);
    // The low 20 bits hold other settings, among them the capture rates from configureCapture, and
    // are kept.
    eeWriteAudioControl(device_, rampCode << 25 | shift << 20 | (eeReadAudioControl(device_) & 0xFFFFF));
    return 0;
}

void exporterPciInterface::clearAudioCounters() {
    if (!device_) return;
    holdDevice hold(device_->mutex);
    EE_DEVICE* dev = device_;
    dev->analogLocked = dev->digitalLocked = dev->analogSilence = dev->digitalSilence = 0;
    dev->analogCaptureLosses = dev->digitalCaptureLosses = 0;
    dev->analogPlayUnderruns = dev->digitalPlayUnderruns = 0;
    dev->analogProtocolErrors = dev->digitalProtocolErrors = 0;
    dev->analogPlayHeaderErrors = dev->digitalPlayHeaderErrors = 0;
    dev->analogRate = dev->digitalRate = 0.0f;
    eeReadAudioStatus(dev);
}

// Refreshes the device's fields from the card, then copies them out under the same lock, so no
// other change made under it falls in between. digitalStart may be null. Without a card nothing is
// written.
int exporterPciInterface::getAudioStatus(cardAudioStatus* status, captureStartRecord* digitalStart) {
    if (!device_) return 0;
    holdDevice hold(device_->mutex);
    EE_DEVICE* dev = device_;
    if (digitalStart != nullptr)
        *digitalStart = {dev->digitalCaptureStarts, dev->digitalCaptureStartCount, dev->digitalCaptureStoppedAt};
    eeReadAudioStatus(dev);
    status->analogLocked = dev->analogLocked;
    status->digitalLocked = dev->digitalLocked;
    status->bypassRequested = dev->bypassRequested;
    status->relayBypass = (eeReadBoardStatus(dev) & cardBit::relayNormal) == 0;
    status->digitalSlaved = dev->digitalSlaved;
    status->analogSilence = dev->analogSilence;
    status->digitalSilence = dev->digitalSilence;
    status->analogCaptureCount = eeReadAnalogCaptureCount(dev);
    status->digitalCaptureCount = eeReadDigitalCaptureCount(dev);
    status->analogOutputCount = eeReadAnalogOutputCount(dev);
    status->digitalOutputCount = eeReadDigitalOutputCount(dev);
    // A capture marked still counts as one loss for as long as the mark lasts, without touching
    // the counter: 3 losses read as 4, and as 3 again once markCaptureStill clears it.
    status->analogCaptureLosses = dev->analogCaptureLosses + (captureStill_[0] ? 1 : 0);
    status->digitalCaptureLosses = dev->digitalCaptureLosses + (captureStill_[1] ? 1 : 0);
    status->analogPlayUnderruns = dev->analogPlayUnderruns;
    status->digitalPlayUnderruns = dev->digitalPlayUnderruns;
    status->analogProtocolErrors = dev->analogProtocolErrors;
    status->digitalProtocolErrors = dev->digitalProtocolErrors;
    status->analogRate = dev->analogRate;
    status->digitalRate = dev->digitalRate;
    return 0;
}

void exporterPciInterface::markCaptureStill(int digital, bool still) {
    holdDevice hold(deviceMutex());
    captureStill_[digital ? 1 : 0] = still;
}

int exporterPciInterface::getAudioLevels(int stream, float* p, float* q, float* r, float* s) {
    if (!device_) return 0;
    holdDevice hold(device_->mutex);
    // Each register holds two signed 16-bit readings. The first fills p (low half) and r (high
    // half), the second q and s. A half of 0xC000 is -16384 and comes out as 0.5.
    const uint32_t first = stream == 1 ? eeReadDigitalLevel1(device_) : eeReadAnalogLevel1(device_);
    const uint32_t second = stream == 1 ? eeReadDigitalLevel2(device_) : eeReadAnalogLevel2(device_);
    *p = levelFraction(first & 0xFFFF);
    *r = levelFraction(first >> 16);
    *q = levelFraction(second & 0xFFFF);
    *s = levelFraction(second >> 16);
    return 0;
}

int exporterPciInterface::setAnalogToDigitalRouting(int on) {
    if (!device_) return 0;
    holdDevice hold(device_->mutex);
    device_->digitalSlaved = on;
    return configureSrcs(device_);
}

// For each stream, mode 1 turns capture on, 0 turns it off and any other value leaves it as it is.
// The loopbacks and mutes are set anew whatever the modes.
int exporterPciInterface::configureCapture(int analogMode, int analogRate, int digitalMode, int digitalRate) {
    if (!device_) return 0;
    EE_DEVICE* dev = device_;
    const bool trace = traceLevel.load(std::memory_order_relaxed) > 0;
    if (trace) {
        std::printf("[analog capture %s ] [digital capture %s]\n", analogMode ? "enabled" : "disabled",
                    digitalMode ? "enabled" : "disabled");
    }
    holdDevice hold(dev->mutex);
    auto printStatus = [dev, trace] {
        if (!trace) return;
        std::printf("Audio Status:  0x%08x\n", eeReadAudioStatusRegister(dev));
        std::printf("Audio Control: 0x%08x\n", eeReadAudioControl(dev));
    };
    printStatus();
    // Replaces one 3-bit rate field of the audio control register: bits 8-10 for analog, 12-14 for
    // digital. Larger rates lose their upper bits.
    auto setRate = [dev, trace](uint32_t shift, int rate) {
        const uint32_t value = (eeReadAudioControl(dev) & ~(7u << shift)) | (static_cast<uint32_t>(rate) & 7u) << shift;
        eeWriteAudioControl(dev, value);
        if (trace) std::printf("Setting audio control to 0x%08x %d\n", value, rate);
    };
    // Has to run before the capture flags are set below: a stream already capturing keeps its
    // rate, and a new rate needs it turned off first.
    if (!dev->analogCaptureOn && analogMode == 1) setRate(8, analogRate);
    if (!dev->digitalCaptureOn && digitalMode == 1) setRate(12, digitalRate);
    if (analogMode == 1) {
        eeWriteAudioStatusRegister(dev, eeReadAudioStatusRegister(dev) | 0x00FF00FF);
        dev->analogCaptureOn = 1;
    } else if (analogMode == 0) {
        eeWriteAudioStatusRegister(dev, eeReadAudioStatusRegister(dev) & 0xFF00FF00);
        dev->analogCaptureOn = 0;
    }
    if (digitalMode == 1) {
        eeWriteAudioStatusRegister(dev, eeReadAudioStatusRegister(dev) | 0xFF00FF00);
        dev->digitalCaptureOn = 1;
        eeWriteHeadphoneVolume(dev, 0x7FFFFF01);
    } else if (digitalMode == 0) {
        eeWriteAudioStatusRegister(dev, eeReadAudioStatusRegister(dev) & 0x00FF00FF);
        dev->digitalCaptureOn = 0;
        eeWriteHeadphoneVolume(dev, 0);
    }
    dev->fpgaLoopback = dev->fpgaLoopbackCrossed = dev->analogMute = dev->digitalMute = 0;
    const bool capturing = dev->analogCaptureOn || dev->digitalCaptureOn;
    // With neither stream capturing, the loopback goes on. configureSrcs comes after, so that it
    // finds the new flags.
    dev->srcLoopback = capturing ? 0 : 1;
    configureSrcs(dev);
    dev->intMask = cardBit::withBit(dev->intMask, cardBit::audioStatusChanged, capturing);
    eeWriteIntMask(dev, dev->intMask);
    printStatus();
    return 0;
}

void exporterPciInterface::setSyncDac(uint16_t value) {
    if (!device_) return;
    holdDevice hold(device_->mutex);
    eeWriteSyncDac(device_, value);
}

int exporterPciInterface::isAnalogCaptureOn() {
    if (!device_) return 0;
    holdDevice hold(device_->mutex);
    return device_->analogCaptureOn;
}

int exporterPciInterface::isDigitalCaptureOn() {
    if (!device_) return 0;
    holdDevice hold(device_->mutex);
    return device_->digitalCaptureOn;
}

void exporterPciInterface::setAuxControl(uint8_t on) {
    if (!device_) return;
    holdDevice hold(device_->mutex);
    eeWriteBoardControl(device_, cardBit::withBit(eeReadBoardControl(device_), 1u << 12, on != 0));
}

void exporterPciInterface::setDmaTimeoutCycles(uint8_t cycles) {
    if (!device_) return;
    holdDevice hold(device_->mutex);
    eeWriteDmaStatus(device_, (eeReadDmaStatus(device_) & ~cardBit::dmaTimeoutCyclesMask) |
                                  (static_cast<uint32_t>(cycles) << 28 & cardBit::dmaTimeoutCyclesMask));
}

uint32_t exporterPciInterface::readTimingCounter() { return device_ ? eeReadPpsSeconds(device_) : 0; }

// Locks a contiguous buffer, zeroes it and files it under a new handle, which dmaFree and
// dmaSyncCpu look up. A buffer not freed by that handle stays locked until the destructor. On
// failure the outputs are not written.
int exporterPciInterface::dmaMalloc(uint32_t size, uint32_t* physical, void** user, uint32_t* handle) {
    if (!device_) return noDmaMemory;
    holdDevice hold(device_->mutex);
    void* address = nullptr;
    pciKit::dmaBuffer* buffer = nullptr;
    const pciKit::kitStatus status =
        device_->hDev->dmaContigBufLock(pciKit::dmaBothDirections, size, address, buffer);
    if (status != pciKit::statusSuccess) {
        cardError(sourceName, "dmaMalloc", "ERROR %d: %s\n", static_cast<int>(status), pciKit::statusText(status));
        return noDmaMemory;
    }
    if (traceLevel.load(std::memory_order_relaxed) > 4) {
        std::printf("DMA Allocation 0x%08x (0x%08x) Physical Address 0x%08x (size: %d) %d pages\n",
                    static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)),
                    static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer->userAddress)),
                    buffer->pages[0].physical, static_cast<int>(buffer->pages[0].bytes),
                    static_cast<int>(buffer->pageCount));
    }
    std::fill_n(static_cast<uint8_t*>(address), size, uint8_t{0});
    const uint32_t id = nextDmaHandle_++;
    dmaBuffers_[id] = buffer;
    *physical = buffer->pages[0].physical;
    *user = address;
    *handle = id;
    return 0;
}

// An unknown handle, or one freed before, is ignored and also returns 0. The buffer must be off
// the engines by then, as nothing here checks.
int exporterPciInterface::dmaFree(uint32_t handle) {
    if (!device_) return 0;
    holdDevice hold(device_->mutex);
    const auto found = dmaBuffers_.find(handle);
    if (found == dmaBuffers_.end()) return 0;
    device_->hDev->dmaBufUnlock(found->second);
    dmaBuffers_.erase(found);
    return 0;
}

int exporterPciInterface::dmaSyncCpu(uint32_t handle) {
    if (!device_) return 0;
    holdDevice hold(device_->mutex);
    const auto found = dmaBuffers_.find(handle);
    if (found != dmaBuffers_.end()) device_->hDev->dmaSyncCpu(found->second);
    return 0;
}

// Offers a transfer and may report a finished one through the done pointers. An engine out of
// range, missing or not active gets an error line and 0 with the done pointers untouched, so
// callers set them to null first.
int exporterPciInterface::dmaTransfer(int engine, uint32_t address, uint32_t count, void* tag,
                                      uint32_t* doneAddress, uint32_t* doneCount, void** doneTag) {
    DmaEngine* record = device_ && engine >= 0 && engine < dmaEngineCount ? device_->engines[engine] : nullptr;
    if (!record || !record->active) {
        cardError(sourceName, "dmaTransfer", "DMA%d is not currently configured\n", engine);
        return 0;
    }
    {
        holdDevice hold(device_->mutex);
        // The first call after activeEngines was cleared enables the DMA interrupts; later ones
        // skip the register write. A call without a block marks its engine too.
        if (device_->activeEngines == 0) {
            device_->intMask |= cardBit::fatalDma | cardBit::dmaTimeout | cardBit::dma;
            eeWriteIntMask(device_, device_->intMask);
        }
        device_->activeEngines |= 1u << engine;
    }
    // The mutex was released at the end of the block above, so dma_xfer is not called under it.
    return dma_xfer(record, address, count, tag, doneAddress, doneCount, doneTag);
}

int exporterPciInterface::dmaCompletedCount(int engine) {
    if (!device_ || engine < 0 || engine >= dmaEngineCount || !device_->engines[engine]) return 0;
    return ::dmaCompletedCount(device_->engines[engine]);
}

int exporterPciInterface::dmaQueueSize(int engine) {
    if (!device_ || engine < 0 || engine >= dmaEngineCount || !device_->engines[engine]) return 0;
    return ::dmaQueueSize(device_->engines[engine]);
}

#define NOT_IMPLEMENTED(name) cardError(sourceName, name, "not implemented yet\n")
void exporterPciInterface::driveBypassEnable() { NOT_IMPLEMENTED("driveBypassEnable"); }
void exporterPciInterface::rampAudioDelay() { NOT_IMPLEMENTED("rampAudioDelay"); }
void exporterPciInterface::getAudioDelay() { NOT_IMPLEMENTED("getAudioDelay"); }
void exporterPciInterface::setAudioDelay() { NOT_IMPLEMENTED("setAudioDelay"); }
void exporterPciInterface::getAudioCount() { NOT_IMPLEMENTED("getAudioCount"); }
int exporterPciInterface::getSyncError() {
    NOT_IMPLEMENTED("getSyncError");
    return 0;
}
void exporterPciInterface::dspHalt() { NOT_IMPLEMENTED("dspHalt"); }
int exporterPciInterface::dmaTerminate() {
    NOT_IMPLEMENTED("dmaTerminate");
    return 0;
}
#undef NOT_IMPLEMENTED

void exporterPciInterface::printHexDump(const uint8_t* buffer, int length) {
    if (length > 0) osaHexDump(buffer, length);
}

// Shows at most 10 frames, this function's own among them. %X prints the low 32 bits of each
// address.
void exporterPciInterface::printBacktrace() {
    void* frames[10];
    const int count = backtrace(frames, 10);
    std::printf("Stack frames: %d\n", count);
    // backtrace_symbols returns one allocated block for all the strings, so a single free is
    // enough. It can return null, and then the addresses are printed alone.
    std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames, count), std::free);
    for (int i = 0; i < count; ++i) {
        std::printf("%d: %X\n", i, static_cast<unsigned>(reinterpret_cast<uintptr_t>(frames[i])));
        if (symbols) std::printf("%s\n", symbols.get()[i]);
    }
}
