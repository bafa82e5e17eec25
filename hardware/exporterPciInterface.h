// The card object: the one object through which the system uses the PCI card. It owns
// the opened card, serialises every card access with the device mutex, runs the card's
// interrupt handler on the kit's interrupt thread, and offers board and audio control,
// the 10 MHz measurement and the 1PPS, the counters, the register dump, DMA buffers and
// transfers, the serial ports, the serial flash and the DSP behind the host port.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "config/serialFlashPort.h"
#include "hardware/audioStatusRecord.h"
#include "hardware/ee_pci_lib.h"
#include "services/dmaMemory.h"

class exporterPciInterface : public serialFlashPort, public dmaMemory {
public:
    static constexpr int flashBufferBytes = 1023;
    static constexpr uint32_t fpgaAreaEnd = 0xC0000;  // first byte above the FPGA image
    static constexpr uint32_t maxFlashRead = 1019;     // data bytes of one read transfer
    static constexpr int serialPorts = 3;
    static constexpr int serialRingBytes = 4096;

    // Opens the kit and the card (vendor 0x10EE, device 0x1008); without a card the
    // object has no device and its operations do nothing.
    explicit exporterPciInterface(pciKit::driver& kit = activePciKit());
    // No card, with the flash reached through the engine given (null: every flash
    // transfer fails).
    explicit exporterPciInterface(serialEngine* engine);
    ~exporterPciInterface() override;
    exporterPciInterface(const exporterPciInterface&) = delete;
    exporterPciInterface& operator=(const exporterPciInterface&) = delete;

    // Trace level of the card code, 0 at construction.
    std::atomic<int> traceLevel{0};

    // The card's start: flash size and flash errors, interrupts off and status cleared,
    // converters to their defaults with the relay in bypass, the interrupt handler
    // registered, fresh DMA engines and diversity 0.5 s. 0, or -2 when interrupts cannot
    // be enabled or there is no card.
    int initializeFpga();

    // Board and audio control; each takes the device mutex.
    int getFatalDmaFlag();
    int getTenMhzError(uint32_t* value, uint8_t* code);
    void configureTenMhz(uint8_t a, uint8_t b, uint8_t c);
    void setDriveInternalPps(int on);
    int setBypass(int on);
    int isBypassActive();
    int resetDmaMaster();
    // The DMA master reset with fresh engine records: the card forgets the transfers it
    // was given, and so does its driver, so that the engines start clean from the next
    // transfers. Both captures end off; the DMA time-out cycles are kept. 0.
    int renewDmaEngines();
    int getFpgaRevision(int* major, int* minor, int* build, int* board);
    int getCaptureOffset(int digital, float* seconds);
    int formatRegisterDump(char* buffer, int size);
    void setDigitalMute(uint8_t on);
    void setAnalogMute(uint8_t on);
    void setLevelThreshold(int percent);
    int setDiversityDelay(int digital, float seconds, float rate);
    int setAudioGain(float dB, float ramp);
    void clearAudioCounters();
    // The status record; a capture marked standing still counts as losing its samples.
    // With digitalStart, also the digital capture's starts, read with its counter: the
    // counter starts again with each.
    int getAudioStatus(cardAudioStatus* status, captureStartRecord* digitalStart = nullptr);
    // A capture (0 analog, 1 digital) that delivers no blocks, as the audio control finds
    // it: marked until it delivers again, whatever clearAudioCounters clears.
    void markCaptureStill(int digital, bool still);
    int getAudioLevels(int stream, float* p, float* q, float* r, float* s);
    int setAnalogToDigitalRouting(int on);
    int configureCapture(int analogMode, int analogRate, int digitalMode, int digitalRate);
    void setSyncDac(uint16_t value);
    int isAnalogCaptureOn();
    int isDigitalCaptureOn();
    void setAuxControl(uint8_t on);
    void setDmaTimeoutCycles(uint8_t cycles);
    uint32_t readTimingCounter();
    // Three lines for the front panel; returns the length written.
    int formatAudioStatus(const cardAudioStatus& status, char* buffer, int size);

    // DMA buffers: a zeroed contiguous buffer with its bus address, named by a handle
    // (0 or -16); its release and the processor's view of what the card wrote (0).
    int dmaMalloc(uint32_t size, uint32_t* physical, void** user, uint32_t* handle) override;
    int dmaFree(uint32_t handle) override;
    int dmaSyncCpu(uint32_t handle);
    // Queues a transfer on an engine and hands back the oldest finished one: 1 queued,
    // 0 not queued (or the engine is not configured), -1 engine not active.
    int dmaTransfer(int engine, uint32_t address, uint32_t count, void* tag, uint32_t* doneAddress,
                    uint32_t* doneCount, void** doneTag);
    int dmaCompletedCount(int engine);
    int dmaQueueSize(int engine);

    // Serial ports: the bytes read (or -12 ring overrun, -13 / -15 / -14 receive error
    // group A / B / C), and the bytes written before the transmitter was busy.
    int serialReadPort0(uint8_t* destination, int maximum) { return serialReadPort(0, destination, maximum); }
    int serialReadPort1(uint8_t* destination, int maximum) { return serialReadPort(1, destination, maximum); }
    int serialReadPort2(uint8_t* destination, int maximum) { return serialReadPort(2, destination, maximum); }
    int serialWritePort0(const uint8_t* bytes, int length);
    int serialWritePort1(const uint8_t* bytes, int length) { return serialWritePort(1, bytes, length); }
    int serialWritePort2(const uint8_t* bytes, int length) { return serialWritePort(2, bytes, length); }

    // Operations of the card that are not there yet: each reports so and does nothing.
    void driveBypassEnable();
    void rampAudioDelay();
    void getAudioDelay();
    void setAudioDelay();
    void getAudioCount();
    int getSyncError();
    void dspHalt();
    int dmaTerminate();
    // 16 bytes a line: address, hex and printable characters.
    static void printHexDump(const uint8_t* buffer, int length);
    static void printBacktrace();

    // The DSP behind the host port. Each host-port operation takes the device mutex; the
    // longer operations take it word by word, so the interrupt handler runs between the
    // words. Without a card the host port never answers: every operation gives -1.
    //
    // The reset line follows flags bit 2 (4); with flags bit 0 (1) a control word goes
    // out (4, with 8 for flags bit 1 and 0x10 for flags bit 3) and is waited for. 0, or
    // -1 when the port stays busy.
    int dspHpiControl(int flags);
    // Reset held, then released with the host holding the DSP; the result of the release.
    int dspReset();
    // Starts the loaded program.
    int dspRun();
    // One 32-bit word at a DSP byte address (space is unused): 0, or -1 when the port
    // stays busy (the value read is then whatever the port holds).
    int dspReadWord(int space, uint32_t address, uint32_t* value);
    int dspWriteWord(int space, uint32_t address, uint32_t value);
    // Sets up the DSP's memory interface and clock: 0, or -1 when the port does not work.
    int hpiInit();
    // One step of the DSP memory test split into steps (0 counts as 1); with more than
    // one step, step 0 only resets the DSP and the others test one share each, step 1
    // setting the DSP up first. Messages go to standard output; the last one, or the
    // summary, also into text (textSize bytes, may be null). 0, or -1 when it failed.
    int dspMemoryTest(char* text, size_t textSize, int steps, int step);
    // Checks the host port's write-data and address registers; the report into text
    // (76 bytes hold it all). 0, or -1 when either failed.
    int dspRegisterTest(char* text, size_t textSize);

    // The interrupt path, on the kit's interrupt thread.
    static void genericIntHandler(EE_DEVICE* dev, const pciKit::interruptResult& result);
    void interruptHandler();

    // The serial flash.
    // The flash part of the card's start: the identification sets the flash size, then
    // the flash's error state is cleared as by resetSerialFlash, whose result it returns.
    int initializeSerialFlash();
    // One transfer of count bytes to the flash: 0, or -1 for a count above 1023 or a
    // transfer that did not complete. The caller holds the device mutex.
    int s33Transfer(int count, const uint8_t* command, uint8_t* response);
    // Reads min(length, 1019) bytes at the 24-bit address; returns their number, or -1
    // when the transfer did not complete (the destination is left as it was).
    int readSerialFlash(uint32_t address, uint8_t* destination, uint32_t length) override;
    // One step of a write: bytes programmed (1-256); 0 when the flash is busy or a sector
    // erase was just started (call again); -1 for size 0 (the write is finished); -3 the
    // flash reports a failure; -4 beyond the flash size; -5 a page program off a 256-byte
    // boundary; -6 write enable or protection cannot be changed; -7 the protected FPGA
    // image area.
    int writeSerialFlash(uint32_t address, const uint8_t* source, uint32_t size) override;
    // Forgets a started sector erase and clears the flash's error state: 0, -3 or -6.
    int resetSerialFlash() override;
    // 0; -6 when the write enable latch cannot be set; -3 when the failure bits stay.
    // The caller holds the device mutex.
    int clearSerialFlashErrors();
    // The 24-bit identification, 0 when the transfer fails.
    uint32_t readSerialFlashId();
    uint64_t readSerialFlashUniqueId();
    // Flash size in bytes found at the start; 0 for an unknown part.
    uint32_t flashSize() const { return flashSize_.load(std::memory_order_relaxed); }
    // While on, writes at or below 0xBFFFF are refused; on from construction.
    void setFpgaAreaProtect(int on) { fpgaAreaProtect_.store(on, std::memory_order_relaxed); }
    // The flash's status byte. The caller holds the device mutex.
    uint8_t readFlashStatus();

private:
    void stopDmaEngines();
    // renewDmaEngines with the DMA status given; the caller holds the device mutex.
    void freshDmaEngines(uint32_t dmaStatus);
    // The device mutex; a mutex of the object's own without a card.
    pciKit::kitMutex& deviceMutex() { return device_ ? device_->mutex : noDeviceMutex_; }
    // One audio-status interrupt: flags, counters, loss reports and trace lines.
    void audioStatusChanged();
    int read10MhzError(uint32_t* value, uint8_t* code);

    int serialReadPort(int port, uint8_t* destination, int maximum);
    int serialWritePort(int port, const uint8_t* bytes, int length);
    void serviceSerialReceive();

    // Host-port helpers; the caller holds the device mutex.
    int dspHpiControlLocked(int flags);
    bool waitHpiIdle(uint32_t busyBit);

    // Flash helpers.
    bool setWriteEnable(const char* operation, int stage, int tries, uint8_t& status);
    void sendFlashCommand(uint8_t code);
    void putFlashAddress(uint32_t address);
    int flashTransfer(int count) { return s33Transfer(count, flashCommand_, flashResponse_); }

    // Under the device mutex.
    int tenMhzNew_ = 0;
    uint32_t tenMhzValue_ = 0;
    uint8_t tenMhzCode_ = 0;
    int serialErrors_[4][serialPorts] = {};  // overrun, receive error groups A, B, C
    uint16_t rxHead_[serialPorts] = {};
    uint16_t rxTail_[serialPorts] = {};
    std::unique_ptr<uint8_t[]> rxRing_[serialPorts];
    int headphoneVolume_ = 0x7FFFFFFF;
    int fatalDma_ = 0;
    bool captureStill_[2] = {};  // analog, digital
    uint32_t lastAudioStatus_ = 0;  // touched only by the interrupt handler

    std::atomic<int> fpgaAreaProtect_{1};
    uint8_t flashResponse_[flashBufferBytes] = {};
    uint8_t flashCommand_[flashBufferBytes] = {};
    int eraseDone_ = 0;  // a sector erase was started; the next write step programs
    std::atomic<uint32_t> flashSize_{0};

    pciKit::driver* kit_ = nullptr;
    EE_DEVICE* device_ = nullptr;
    std::unique_ptr<eeSerialEngine> ownEngine_;
    serialEngine* engine_ = nullptr;
    pciKit::kitMutex noDeviceMutex_;
    std::map<uint32_t, pciKit::dmaBuffer*> dmaBuffers_;  // by handle, under the device mutex
    uint32_t nextDmaHandle_ = 1;
};
