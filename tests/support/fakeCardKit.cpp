// The register-file kit double.
#include "fakeCardKit.h"

#include <cstring>

#include "hardware/cardRegisters.h"

using namespace pciKit;

// Plays a card and its kit in memory. fakeCardKit lists and opens the cards and can fail at one
// chosen operation; each fakeCardDevice it opens keeps its register values in a map. intEnable()
// stores the acknowledge commands and the callback, and fire() later runs them through the same
// readAddr32() and writeAddr32() the card code uses, so acknowledge writes show up in writes too.
// DMA buffers belong to the device until they are unlocked.
fakeCardDevice::fakeCardDevice(const pciDeviceInfo& info, void* context, bool activeSpace)
    : device(info, context, {pciAddressSpace{activeSpace, true, 0xFFFF8000F0000000ull, cardRegister::spaceBytes}}) {}

uint32_t fakeCardDevice::reg(uint32_t offset) const {
    const auto found = regs_.find(offset);
    // A register never written reads as 0, and looking it up adds no entry.
    return found == regs_.end() ? 0 : found->second;
}

kitStatus fakeCardDevice::readAddr32(uint32_t, uint32_t offset, uint32_t& value) {
    value = reg(offset);
    return statusSuccess;
}

kitStatus fakeCardDevice::writeAddr32(uint32_t, uint32_t offset, uint32_t value) {
    writes.emplace_back(offset, value);
    if (offset == cardRegister::intStatus) {
        // With status 7, held bits 1 and a write of 3, only bit 2 may clear: 7 & ~2 leaves 5.
        regs_[offset] = reg(offset) & ~(value & ~heldIntStatus);
    } else if (offset == cardRegister::boardControl) {
        // The busy bit is never stored, so code polling for the engine's end finds it done on the
        // first read.
        regs_[offset] = value & ~cardBit::serialBusy;
    } else {
        regs_[offset] = value;
    }
    return statusSuccess;
}

kitStatus fakeCardDevice::intEnable(const transferCommand* commands, uint32_t commandCount, uint32_t,
                                    interruptCallback callback, void* callbackContext) {
    if (callback_) return statusAlreadyDone;
    if (intEnableStatus != statusSuccess) return intEnableStatus;
    commands_.assign(commands, commands + commandCount);
    callback_ = callback;
    callbackContext_ = callbackContext;
    return statusSuccess;
}

kitStatus fakeCardDevice::intDisable() {
    if (!callback_) return statusAlreadyDone;
    // The commands stay stored: fire() still runs their register accesses, but returns false
    // without a callback.
    callback_ = nullptr;
    return statusSuccess;
}

bool fakeCardDevice::fire() {
    uint32_t value = 0;
    bool accepted = true;
    for (const transferCommand& command : commands_) {
        switch (command.operation) {
        case transferOperation::read32: readAddr32(0, command.offset, value); break;
        // Tests the value last read: 4 against mask 3 refuses the interrupt. The commands after it
        // still run, since acceptance is judged after the loop.
        case transferOperation::maskTest: accepted = (value & command.value) != 0; break;
        case transferOperation::write32: writeAddr32(0, command.offset, command.value); break;
        }
    }
    if (!accepted || !callback_) return false;
    ++result_.count;
    callback_(callbackContext_, result_);
    return true;
}

kitStatus fakeCardDevice::dmaContigBufLock(uint32_t, uint32_t bytes, void*& userAddress, dmaBuffer*& buffer) {
    auto descriptor = std::make_unique<dmaBuffer>();
    auto memory = std::make_unique<uint8_t[]>(bytes);
    std::memset(memory.get(), 0xA5, bytes);  // not zeroed: the card code must zero it
    descriptor->userAddress = memory.get();
    descriptor->bytes = bytes;
    // The made-up bus addresses lie 0x10000 apart: with one buffer live, the next gets 0x20010000.
    descriptor->pages[0] = {0x20000000u + static_cast<uint32_t>(buffers_.size()) * 0x10000u, bytes};
    userAddress = memory.get();
    buffer = descriptor.get();
    // Moving the owners leaves the blocks where they are, so the pointers already handed out stay
    // valid.
    buffers_[buffer] = {std::move(descriptor), std::move(memory)};
    return statusSuccess;
}

kitStatus fakeCardDevice::dmaBufUnlock(dmaBuffer* buffer) {
    // Erasing frees descriptor and memory together; a pointer that is unknown or already unlocked
    // erases nothing and is refused.
    return buffers_.erase(buffer) ? statusSuccess : statusInvalidParameter;
}

kitStatus fakeCardKit::driverOpen() {
    if (failAt_ == failure::driverOpen) return statusNoDriver;
    return driver::driverOpen();
}

kitStatus fakeCardKit::pciScanDevices(uint32_t, uint32_t, pciScanResult& result) {
    // Cleared before the failure check, so a failed scan leaves no matches from an earlier one.
    result = pciScanResult{};
    if (failAt_ == failure::scan) return statusNotOpen;
    for (int i = 0; i < cards_; ++i) {
        auto& match = result.matches[result.count++];
        match.vendorId = 0x10EE;
        match.deviceId = 0x1008;
        match.slot = {static_cast<uint32_t>(4 + i), 0, 0};
    }
    return statusSuccess;
}

kitStatus fakeCardKit::pciGetDeviceInfo(pciDeviceInfo& info) {
    if (failAt_ == failure::deviceInfo) return statusNoDevice;
    info.itemCount = 1;
    info.items[0].type = pciItemType::memory;
    info.items[0].bytes = cardRegister::spaceBytes;
    return statusSuccess;
}

kitStatus fakeCardKit::pciDeviceOpen(const pciDeviceInfo& info, void* context, device*& opened) {
    opened = nullptr;
    if (failAt_ == failure::deviceOpen) return statusNoResources;
    // With noActiveSpace the open itself succeeds; only the address space is marked inactive.
    devices_.push_back(std::make_unique<fakeCardDevice>(info, context, failAt_ != failure::noActiveSpace));
    openedSlot = info.slot;
    opened = devices_.back().get();
    return statusSuccess;
}

kitStatus fakeCardKit::pciDeviceClose(device* handle) {
    for (const auto& kept : devices_) {
        if (kept.get() == handle) return statusSuccess;  // kept for inspection
    }
    return statusInvalidHandle;
}
