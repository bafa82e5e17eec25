// The card object: the one object through which the system uses the PCI card. It
// serialises every card access with the device mutex. Here: the card's serial flash,
// which holds the FPGA image below 0xC0000 and the configuration area from there on.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "config/serialFlashPort.h"

class serialEngine;

class exporterPciInterface : public serialFlashPort {
public:
    static constexpr int flashBufferBytes = 1023;
    static constexpr uint32_t fpgaAreaEnd = 0xC0000;  // first byte above the FPGA image
    static constexpr uint32_t maxFlashRead = 1019;     // data bytes of one read transfer

    // engine: the card's serial control engine, or null when the process has no card;
    // then every flash transfer fails.
    explicit exporterPciInterface(serialEngine* engine);
    exporterPciInterface(const exporterPciInterface&) = delete;
    exporterPciInterface& operator=(const exporterPciInterface&) = delete;

    // Trace level of the card code, 0 at construction.
    std::atomic<int> traceLevel{0};

    // The flash part of the card's start: the identification sets the flash size, then
    // the flash's error state is cleared as by resetSerialFlash, whose result it returns.
    int initializeSerialFlash();

    // One transfer of count bytes to the flash: 0, or -1 for a count above 1023 or a
    // transfer that did not complete. The caller holds the device mutex.
    int s33Transfer(int count, const uint8_t* command, uint8_t* response);

    // Reads min(length, 1019) bytes at the 24-bit address; returns their number.
    uint32_t readSerialFlash(uint32_t address, uint8_t* destination, uint32_t length) override;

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
    // Sends write enable until the status shows the latch, at most tries times; status
    // holds the last reading. Reports with the stage number of the operation's texts.
    bool setWriteEnable(const char* operation, int stage, int tries, uint8_t& status);
    // A command of one byte.
    void sendFlashCommand(uint8_t code);
    // Bytes 1-3 of the command buffer: the 24-bit address, most significant first.
    void putFlashAddress(uint32_t address);
    int flashTransfer(int count) { return s33Transfer(count, flashCommand_, flashResponse_); }

    serialEngine* engine_;
    // The device mutex; non-recursive, as the card's kit mutex is.
    std::mutex deviceMutex_;

    std::atomic<int> fpgaAreaProtect_{1};
    uint8_t flashResponse_[flashBufferBytes] = {};
    uint8_t flashCommand_[flashBufferBytes] = {};
    int eraseDone_ = 0;  // a sector erase was started; the next write step programs
    std::atomic<uint32_t> flashSize_{0};
};
