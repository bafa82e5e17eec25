// The card's device layer: opening the kit and the card, the device record with its
// mutex, one accessor per register, the serial control engine (converters, oscillator
// DAC, set-up words, flash transfers), converter set-up and mutes, the audio status, the
// DMA master reset, the scatter-gather tables and diagnostics. It locks nothing: every
// caller holds the device mutex.
#pragma once

#include <atomic>
#include <cstdint>

#include "hardware/cardRegisters.h"
#include "hardware/pciKit.h"
#include "hardware/serialEngine.h"
#include "services/faultEpisode.h"

class exporterPciInterface;
struct DmaEngine;
struct EE_DEVICE;

using eeIntHandler = void (*)(EE_DEVICE* dev, const pciKit::interruptResult& result);

constexpr int dmaEngineCount = 8;

// One opened card.
struct EE_DEVICE {
    pciKit::device* hDev = nullptr;
    pciKit::pciAddressSpace bar0;         // address space 0 as the kit describes it
    exporterPciInterface* owner = nullptr;  // set before interrupts are enabled
    pciKit::kitMutex mutex;               // the device mutex
    int srcsConfigured = 0;               // converters have had their default registers
    int bypassRequested = 0;              // relay bypass requested (BoardControl bit 10)
    int srcLoopback = 0;                  // converters in loopback (no capture runs)
    int fpgaLoopback = 0;
    int fpgaLoopbackCrossed = 0;
    int digitalSlaved = 0;                // analog routed to digital: its converter is slaved
    int analogCaptureOn = 0;
    int digitalCaptureOn = 0;
    // Times the digital capture was switched on in AudioControl, and its sample counter
    // just before and just after the last: the counter starts again with each, so a
    // reading follows the last one only within the same start; before it the counter stood
    // where the capture stopped, whether the card or the host stopped it.
    uint32_t digitalCaptureStarts = 0;
    uint32_t digitalCaptureStoppedAt = 0;
    uint32_t digitalCaptureStartCount = 0;
    int analogMute = 0;
    int digitalMute = 0;
    int analogLocked = 0;
    int digitalLocked = 0;
    int analogSilence = 0;
    int digitalSilence = 0;
    int analogCaptureLosses = 0;
    int digitalCaptureLosses = 0;
    int analogPlayUnderruns = 0;
    int digitalPlayUnderruns = 0;
    int analogProtocolErrors = 0;
    int digitalProtocolErrors = 0;
    int analogPlayHeaderErrors = 0;
    int digitalPlayHeaderErrors = 0;
    float analogRate = 0.0f;              // measured input rates, Hz
    float digitalRate = 0.0f;
    uint32_t intMask = 0;                 // the software copy of IntMask
    uint32_t activeEngines = 0;           // bit n: engine n has been given a transfer
    DmaEngine* engines[dmaEngineCount] = {};
    pciKit::driver* kit = nullptr;        // the kit that opened it
    // Recoveries of the engines that found another address than the one expected: served
    // late, an engine had moved past it. Outlives the engines, which a capture's restart
    // makes anew.
    faultEpisode unexpectedAddresses{"DMA recoveries at an unexpected address", faultEpisode::quietPeriodSeconds};
};

// Library and device.
pciKit::kitStatus eePciLibOpen(pciKit::driver& kit);
pciKit::kitStatus eePciLibClose(pciKit::driver& kit);
EE_DEVICE* eeOpenCard(pciKit::driver& kit, uint32_t vendorId, uint32_t deviceId);
int DeviceFind(pciKit::driver& kit, uint32_t vendorId, uint32_t deviceId, pciKit::pciSlot& slot);
EE_DEVICE* DeviceOpen(pciKit::driver& kit, const pciKit::pciSlot& slot);
void DeviceClose(EE_DEVICE* dev);
EE_DEVICE* ee_DeviceOpen(pciKit::driver& kit, const pciKit::pciDeviceInfo* info);
int ee_DeviceClose(EE_DEVICE* dev);
pciKit::kitStatus ee_IntEnable(EE_DEVICE* dev, eeIntHandler handler, uint32_t mask);
pciKit::kitStatus ee_IntDisable(EE_DEVICE* dev);
bool ee_IntIsEnabled(EE_DEVICE* dev);
uint32_t ee_GetNumAddrSpaces(pciKit::device* handle);
struct eeAddrSpaceInfo {
    uint32_t index = 0;  // set by the caller
    char name[32] = {};
    char type[16] = {};
    char description[128] = {};
};
int ee_GetAddrSpaceInfo(pciKit::device* handle, eeAddrSpaceInfo* info);

void eeLibError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void eeLibTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* eeLastError();
// The card object's trace level, which gates this layer's traces.
void eeSetTraceLevel(const std::atomic<int>* level);
int eeTraceLevel();

inline void eeLock(EE_DEVICE* dev) { dev->mutex.lock(); }
inline void eeUnlock(EE_DEVICE* dev) { dev->mutex.unlock(); }

// Registers (the status words of the kit's accesses are not examined).
inline uint32_t eeReadRegister(EE_DEVICE* dev, uint32_t offset) {
    uint32_t value = 0;
    dev->hDev->readAddr32(0, offset, value);
    return value;
}
inline void eeWriteRegister(EE_DEVICE* dev, uint32_t offset, uint32_t value) {
    dev->hDev->writeAddr32(0, offset, value);
}

#define EE_READ_ACCESSOR(name, offset) \
    inline uint32_t eeRead##name(EE_DEVICE* dev) { return eeReadRegister(dev, cardRegister::offset); }
#define EE_READ_WRITE_ACCESSORS(name, offset)                                    \
    EE_READ_ACCESSOR(name, offset)                                               \
    inline void eeWrite##name(EE_DEVICE* dev, uint32_t value) {                  \
        eeWriteRegister(dev, cardRegister::offset, value);                       \
    }
EE_READ_ACCESSOR(RevisionId, revisionId)
EE_READ_WRITE_ACCESSORS(IntStatus, intStatus)
EE_READ_WRITE_ACCESSORS(IntMask, intMask)
EE_READ_WRITE_ACCESSORS(BoardControl, boardControl)
EE_READ_ACCESSOR(BoardStatus, boardStatus)
EE_READ_WRITE_ACCESSORS(DmaStatus, dmaStatus)
EE_READ_WRITE_ACCESSORS(DmaControl, dmaControl)
EE_READ_ACCESSOR(AudioControl, audioControl)
// (eeReadAudioStatus is the refresh of the device record below.)
EE_READ_WRITE_ACCESSORS(AudioStatusRegister, audioStatus)
EE_READ_ACCESSOR(AnalogLevel1, analogLevel1)
EE_READ_ACCESSOR(AnalogLevel2, analogLevel2)
EE_READ_ACCESSOR(DigitalLevel1, digitalLevel1)
EE_READ_ACCESSOR(DigitalLevel2, digitalLevel2)
EE_READ_WRITE_ACCESSORS(UartTx, uartTx)
EE_READ_WRITE_ACCESSORS(UartRx, uartRx)
EE_READ_ACCESSOR(AnalogCaptureCount, analogCaptureCount)
EE_READ_ACCESSOR(DigitalCaptureCount, digitalCaptureCount)
EE_READ_ACCESSOR(AnalogOutputCount, analogOutputCount)
EE_READ_ACCESSOR(DigitalOutputCount, digitalOutputCount)
EE_READ_WRITE_ACCESSORS(AnalogDiversity, analogDiversity)
EE_READ_WRITE_ACCESSORS(DigitalDiversity, digitalDiversity)
EE_READ_WRITE_ACCESSORS(TenMhz, tenMhz)
EE_READ_WRITE_ACCESSORS(HeadphoneVolume, headphoneVolume)
EE_READ_ACCESSOR(PpsSeconds, ppsSeconds)
EE_READ_WRITE_ACCESSORS(HpiAddress, hpiAddress)
EE_READ_WRITE_ACCESSORS(HpiWriteData, hpiWriteData)
EE_READ_ACCESSOR(HpiData, hpiData)
EE_READ_WRITE_ACCESSORS(HpiStatus, hpiStatus)
// Counts the digital capture's starts as its bit goes on, with where its counter stood
// and where it started.
inline void eeWriteAudioControl(EE_DEVICE* dev, uint32_t value) {
    const bool starts =
        (value & cardBit::digitalCapture) != 0 && (eeReadAudioControl(dev) & cardBit::digitalCapture) == 0;
    if (starts) dev->digitalCaptureStoppedAt = eeReadDigitalCaptureCount(dev);
    eeWriteRegister(dev, cardRegister::audioControl, value);
    if (!starts) return;
    ++dev->digitalCaptureStarts;
    dev->digitalCaptureStartCount = eeReadDigitalCaptureCount(dev);
}
#undef EE_READ_WRITE_ACCESSORS
#undef EE_READ_ACCESSOR

// Serial control engine. Devices: 0 analog converter, 1 digital converter, 2 the
// oscillator DAC, 3 and 4 set-up words, 5 the flash.
constexpr int analogConverter = 0;
constexpr int digitalConverter = 1;
// The busy bit is polled at most this often (a transfer of 1023 bytes takes about 1 ms;
// a register read about 1 us), so that a stuck engine cannot hold the device mutex for
// ever.
constexpr int serialBusyPollLimit = 20000;
// One transfer: count bytes of out to the device, the bytes received into in. 0, or -1
// (reported) when the engine stays busy; in is then left as it was.
int eeSerialTransfer(EE_DEVICE* dev, int device, const uint8_t* out, uint8_t* in, int count,
                     bool holdConverterReset = false);
void eeSrcWrite(EE_DEVICE* dev, int converter, uint8_t reg, uint8_t value);
uint8_t eeSrcRead(EE_DEVICE* dev, int converter, uint8_t reg);
constexpr int converterDefaultsBytes = 56;
constexpr int converterDefaultsSent = 53;
extern const uint8_t converterDefaults[converterDefaultsBytes];
void eeSrcLoadDefaults(EE_DEVICE* dev, int converter, const uint8_t* table);
void eeSendSetupWords(EE_DEVICE* dev);
void eeWriteSyncDac(EE_DEVICE* dev, uint16_t value);
int configureSrcs(EE_DEVICE* dev);
int eeMuteAnalog(EE_DEVICE* dev, int on);
int eeMuteDigital(EE_DEVICE* dev, int on);
int eeSetRouting(EE_DEVICE* dev, int on);
int eeReadAudioStatus(EE_DEVICE* dev);
int eeResetDmaMaster(EE_DEVICE* dev);
void eeDumpRegisters(EE_DEVICE* dev);
void eePrintAudioStatus(EE_DEVICE* dev);

// The card object's serial engine: transfers through BoardControl and the serial-engine
// buffer of an opened card.
class eeSerialEngine final : public serialEngine {
public:
    explicit eeSerialEngine(EE_DEVICE* dev) : dev_(dev) {}
    int transfer(int device, const uint8_t* out, uint8_t* in, int count) override {
        return eeSerialTransfer(dev_, device, out, in, count);
    }

private:
    EE_DEVICE* dev_;
};

// Scatter-gather tables.
void eeClearSgTable(EE_DEVICE* dev, int engine);
void eeWriteSgEntry(EE_DEVICE* dev, int engine, int entry, uint32_t address, uint32_t count);
void eeReadSgEntry(EE_DEVICE* dev, int engine, int entry, int* valid, uint32_t* address, uint32_t* count);
void eePrintSgTable(EE_DEVICE* dev, int engine);
// Polled helpers for callers that keep their own lists.
int eeWaitDmaIdle(EE_DEVICE* dev, int engine, int64_t timeoutUs);
void eeStartDmaEngine(EE_DEVICE* dev, int engine);
void eeStopDmaEngine(EE_DEVICE* dev, int engine);
int ee_ServiceDMA(EE_DEVICE* dev, int engine, const uint32_t* addresses, const uint32_t* counts,
                  uint32_t* doneAddresses, uint32_t* doneCounts);
