// The card object's serial flash operations: one raw transfer, read, write with the
// automatic sector erase, error clearing and the identification.
#include "hardware/exporterPciInterface.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "hardware/cardReport.h"
#include "hardware/serialEngine.h"
#include "hardware/serialFlashCommands.h"
#include "hardware/serialFlashIds.h"

using namespace serialFlash;

namespace {

// Talks to the card's serial flash by building a command in flashCommand_, sending it through
// flashTransfer and picking the answer out of flashResponse_. Those two buffers and the erase mark
// eraseDone_ belong to the object, so reads, writes, the reset and the id reads hold deviceMutex()
// throughout. A status read decides whether a write may go on, and it also shows how the step
// before it ended. A long write is driven by the caller, who calls again after a 0 and moves on by
// each positive count.
constexpr const char* sourceName = "exporterPciInterface";

// One try is a write enable command followed by a status read, so 35 tries are up to 70 transfers
// under the mutex.
constexpr int writeEnableTries = 35;
constexpr int clearEnableTries = 50;
constexpr int statusBufferBytes = 260;  // what a status or id read clears of each buffer

}  // namespace

int exporterPciInterface::initializeSerialFlash() {
    flashSize_.store(serialFlashSizeForId(readSerialFlashId()), std::memory_order_relaxed);
    return resetSerialFlash();
}

int exporterPciInterface::s33Transfer(int count, const uint8_t* command, uint8_t* response) {
    // One count covers both buffers, so a command that expects an answer is padded to the answer's
    // full length: the status read sends 4 bytes to get at the byte with index 1.
    if (count < 0 || count > serialEngine::maxTransferBytes) {
        cardError(sourceName, "s33Transfer", "S33 Transfer length excceded (%d>%d)\n", count,
                  serialEngine::maxTransferBytes);
        return -1;
    }
    if (!engine_ || engine_->transfer(serialFlashDevice, command, response, count) != 0) return -1;
    return 0;
}

void exporterPciInterface::sendFlashCommand(uint8_t code) {
    // One byte is sent, so what earlier commands left in the rest of the buffer does not matter.
    // The result of the transfer is dropped here; the callers judge the effect by the status they
    // read next.
    flashCommand_[0] = code;
    flashTransfer(1);
}

void exporterPciInterface::putFlashAddress(uint32_t address) {
    // Most significant byte first, 24 bits: 0x123456 becomes 0x12, 0x34, 0x56 in bytes 1 to 3, and
    // bits above the 24th are lost.
    flashCommand_[1] = static_cast<uint8_t>(address >> 16);
    flashCommand_[2] = static_cast<uint8_t>(address >> 8);
    flashCommand_[3] = static_cast<uint8_t>(address);
}

uint8_t exporterPciInterface::readFlashStatus() {
    // This wipes the command buffer too, so a command has to be built after the last status read
    // and not before it.
    std::memset(flashCommand_, 0, statusBufferBytes);
    std::memset(flashResponse_, 0, statusBufferBytes);
    flashCommand_[0] = cmdReadStatus;
    flashTransfer(4);
    return flashResponse_[1];
}

int exporterPciInterface::readSerialFlash(uint32_t address, uint8_t* destination, uint32_t length) {
    if (length == 0) return 0;
    std::lock_guard<pciKit::kitMutex> hold(deviceMutex());
    std::memset(flashCommand_, 0, sizeof flashCommand_);
    std::memset(flashResponse_, 0, sizeof flashResponse_);
    // A longer request is cut, not refused; the caller must use the returned count to fetch the
    // rest.
    length = std::min(length, maxFlashRead);
    flashCommand_[0] = cmdRead;
    putFlashAddress(address);
    // A transfer that did not complete left the zeroed response, which is no flash content.
    if (flashTransfer(static_cast<int>(length) + 4) != 0) return -1;
    // The first 4 response bytes belong to the command byte and the three address bytes; the
    // content follows them.
    std::memcpy(destination, flashResponse_ + 4, length);
    return static_cast<int>(length);
}

// On return status holds the last value read, so the caller can go on testing its other bits
// without a new read. The stage number tells in the log which of the callers gave up.
bool exporterPciInterface::setWriteEnable(const char* operation, int stage, int tries,
                                          uint8_t& status) {
    for (int retry = 0; retry < tries; ++retry) {
        sendFlashCommand(cmdWriteEnable);
        status = readFlashStatus();
        if (status & statusWriteEnable) return true;
        if (traceLevel.load(std::memory_order_relaxed) != 0) {
            cardError(sourceName, operation, "Unable to set write enable bit %d retry %u (%02x)\n",
                      stage, static_cast<unsigned>(retry), status);
        }
    }
    cardError(sourceName, operation, "Unable to set write enable bit %d retry %u (%02x) giving up\n",
              stage, static_cast<unsigned>(tries), status);
    return false;
}

// Does one step per call: a positive result is the bytes sent, 0 means call again with the same
// arguments, a negative one is a refusal. Writing 600 bytes at 0x20000 erases first (0), then
// sends 256, 256 and 88 bytes, with further zeros in between while the flash is busy.
int exporterPciInterface::writeSerialFlash(uint32_t address, const uint8_t* source, uint32_t size) {
    static constexpr const char* operation = "writeSerialFlash";
    std::lock_guard<pciKit::kitMutex> hold(deviceMutex());

    // Summed in 64 bits: an address near the top of the 32-bit range must not wrap
    // into the flash.
    const uint32_t capacity = flashSize_.load(std::memory_order_relaxed);
    // For example 0xFFFFFF00 + 0x200 is 0x100 in 32 bits and would pass; in 64 bits it is
    // 0x100000100 and is refused.
    if (static_cast<uint64_t>(address) + size > capacity) {
        cardError(sourceName, operation,
                  "Program at address 0x%08x with %d bytes exceeds FLASH size of %d bytes\n",
                  address, static_cast<int>(size), static_cast<int>(capacity));
        return -4;
    }
    if (fpgaAreaProtect_.load(std::memory_order_relaxed) && address < fpgaAreaEnd) {
        cardError(sourceName, operation, "Attempting to program PROTECTED fpga bit file area\n");
        return -7;
    }

    uint8_t status = readFlashStatus();
    // An erase or program is still running when its own call returns, so its failure shows up
    // here, in a later call. Nothing in this method clears the bits; that takes
    // clearSerialFlashErrors.
    if (status & statusFailures) {
        cardError(sourceName, operation, "FLASH program failed (%s%s - %02x)\n",
                  (status & statusProgramFail) ? "Program FAIL" : " ",
                  (status & statusEraseFail) ? "Erase FAIL" : "", status);
        return -3;
    }
    // Leaves eraseDone_ alone, so polling during an erase does not lose the mark that the sector
    // has been erased.
    if (status & statusBusy) return 0;

    // A size of 0 asks for the write enable to be taken away again. It returns -1 even when that
    // worked, and it is reached only after the range, protection, failure and busy checks.
    if (size == 0) {
        sendFlashCommand(cmdWriteDisable);
        status = readFlashStatus();
        if (status & statusWriteEnable) {
            cardError(sourceName, operation, "Unable to clear write enable bit (%02x)\n", status);
        }
        return -1;
    }

    if (!(status & statusWriteEnable) &&
        !setWriteEnable(operation, 1, writeEnableTries, status)) {
        return -6;
    }
    if (status & statusProtect) {
        flashCommand_[0] = cmdWriteStatus;
        // Only the protection bits are cleared; the other status bits are written back as they
        // were read.
        flashCommand_[1] = status & static_cast<uint8_t>(~statusProtect);
        flashTransfer(2);
        status = readFlashStatus();
        // A flash still busy with the status write would ignore the erase or program
        // sent next (and may not show the new bits yet): the caller comes back as for
        // any busy flash.
        if (status & statusBusy) return 0;
        if (status & statusProtect) {
            cardError(sourceName, operation, "Unable to release sector unlock bits 2 (%02x)\n",
                      status);
            return -6;
        }
    }
    // Looks at the status read after the unlock: if the write enable bit went away with the status
    // write, it must be set again before an erase or program.
    if (!(status & statusWriteEnable) &&
        !setWriteEnable(operation, 2, writeEnableTries, status)) {
        return -6;
    }

    // Only a call at a 64 KiB boundary erases, and the mark makes the next call there program
    // instead of erasing again. A write that starts inside a sector, say at 0x20100, erases
    // nothing and needs a sector that is already blank.
    if ((address & 0xFFFF) == 0 && eraseDone_ == 0) {
        flashCommand_[0] = cmdSectorErase;
        putFlashAddress(address);
        flashTransfer(4);
        eraseDone_ = 1;
        return 0;
    }
    // The mark carries no address and is used up by the next call that gets this far, even one
    // refused below for its alignment.
    eraseDone_ = 0;
    if (address % pageBytes != 0) {
        cardError(sourceName, operation, "Page programs must be 256 byte aligned\n");
        return -5;
    }
    // With the address aligned, at most one page keeps the data from running over the page's end,
    // where a serial flash would wrap to the page's start.
    const uint32_t count = std::min(size, pageBytes);
    flashCommand_[0] = cmdPageProgram;
    putFlashAddress(address);
    std::memcpy(flashCommand_ + 4, source, count);
    flashTransfer(static_cast<int>(count) + 4);
    readFlashStatus();
    return static_cast<int>(count);
}

// Takes no lock itself; resetSerialFlash calls it with the mutex held.
int exporterPciInterface::clearSerialFlashErrors() {
    static constexpr const char* operation = "clearSerialFlashErrors";
    uint8_t status = readFlashStatus();
    if (!(status & statusWriteEnable) &&
        !setWriteEnable(operation, 3, clearEnableTries, status)) {
        return -6;
    }
    if (status & statusFailures) {
        sendFlashCommand(cmdClearErrors);
    }
    status = readFlashStatus();
    if (status & statusFailures) {
        cardError(sourceName, operation, "Unable to clear error bits bits (%02x)\n", status);
        return -3;
    }
    return 0;
}

int exporterPciInterface::resetSerialFlash() {
    std::lock_guard<pciKit::kitMutex> hold(deviceMutex());
    // Forgets an erase from an interrupted write, so the next write at a sector start erases
    // again.
    eraseDone_ = 0;
    return clearSerialFlashErrors();
}

uint32_t exporterPciInterface::readSerialFlashId() {
    std::lock_guard<pciKit::kitMutex> hold(deviceMutex());
    std::memset(flashCommand_, 0, 4);
    flashCommand_[0] = cmdReadId;
    // 0 stands for an id that could not be read; otherwise bytes 0x12, 0x34, 0x56 give 0x123456.
    if (flashTransfer(4) != 0) return 0;
    return (static_cast<uint32_t>(flashResponse_[1]) << 16) |
           (static_cast<uint32_t>(flashResponse_[2]) << 8) | flashResponse_[3];
}

uint64_t exporterPciInterface::readSerialFlashUniqueId() {
    std::lock_guard<pciKit::kitMutex> hold(deviceMutex());
    std::memset(flashCommand_, 0, statusBufferBytes);
    std::memset(flashResponse_, 0, statusBufferBytes);
    flashCommand_[0] = cmdReadUniqueId;
    flashCommand_[2] = 0x01;
    flashTransfer(16);
    uint64_t id = 0;
    // Eight bytes, the first one most significant. The response was zeroed, so a transfer that did
    // not complete gives 0.
    for (int k = 7; k <= 14; ++k) id = (id << 8) | flashResponse_[k];
    return id;
}
