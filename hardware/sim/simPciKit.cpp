// The simulated PCI kit: bus scan, device handles, the interrupt thread with the kernel
// side's acknowledge, and DMA buffers.
#include "hardware/sim/simPciKit.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstring>

using namespace pciKit;

namespace {

constexpr uint32_t pageBytes = 4096;
// The card at index 0 appears on bus 2, index 1 on bus 3, and so on; cardInSlot turns a bus back
// into an index.
constexpr uint32_t firstBus = 2;
constexpr uint32_t barPhysicalBase = 0xF0000000;
constexpr uint64_t kernelBase = 0xFFFF800000000000ull;
// The line's rise and the kit's stop both wake the interrupt thread; the bound only keeps
// a lost wake from stalling it for good.
constexpr int64_t lineWaitUs = 1000000;

}  // namespace

// On failure memory is left unset, which dmaContigBufLock tests before it uses the buffer.
simPciDevice::pages::pages(size_t count) {
    void* mapped = mmap(nullptr, count, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return;
    memory = static_cast<uint8_t*>(mapped);
    bytes = count;
}

simPciDevice::pages::~pages() {
    if (memory) munmap(memory, bytes);
}

simPciDevice::simPciDevice(simCard& card, const pciDeviceInfo& info, void* context,
                           std::atomic<uint32_t>& nextPhysical)
    : device(info, context,
             {pciAddressSpace{true, true, info.items[0].kernelAddress, info.items[0].bytes}}),
      card_(card),
      nextPhysical_(nextPhysical) {}

// The interrupt thread is stopped first, so no callback runs while the buffers go. The card then
// forgets each buffer before the members' destruction unmaps its memory.
simPciDevice::~simPciDevice() {
    if (intIsEnabled()) intDisable();
    std::lock_guard<std::mutex> hold(buffersLock_);
    for (auto& entry : buffers_) card_.unmapDma(entry.first->pages[0].physical);
}

kitStatus simPciDevice::readAddr32(uint32_t space, uint32_t offset, uint32_t& value) {
    if (space != 0 || offset >= cardRegister::spaceBytes) return statusInvalidParameter;
    value = card_.read32(offset);
    return statusSuccess;
}

kitStatus simPciDevice::writeAddr32(uint32_t space, uint32_t offset, uint32_t value) {
    if (space != 0 || offset >= cardRegister::spaceBytes) return statusInvalidParameter;
    card_.write32(offset, value);
    return statusSuccess;
}

// The commands are copied, so the caller's array need not outlive the call. Enabling twice changes
// nothing and returns statusAlreadyDone.
kitStatus simPciDevice::intEnable(const transferCommand* commands, uint32_t commandCount, uint32_t,
                                  interruptCallback callback, void* callbackContext) {
    if (intIsEnabled()) return statusAlreadyDone;
    if (!callback || (commandCount > 0 && !commands)) return statusInvalidParameter;
    commands_.assign(commands, commands + commandCount);
    callback_ = callback;
    callbackContext_ = callbackContext;
    // This and the fields above must be set before the thread starts, because interruptLoop reads
    // the commands and callback without a lock.
    stopInterrupts_.store(false);
    // A process short of memory or threads gets no interrupt thread: the kernel side's
    // refusal, which the card code reports as a failed start.
    const int refused = interruptThread_.start("simKitIrq", [this] { interruptLoop(); });
    if (refused == 0) return statusSuccess;
    std::fprintf(stderr, "card model: interrupt thread cannot start (%s)\n", std::strerror(refused));
    return statusNoResources;
}

kitStatus simPciDevice::intDisable() {
    if (!intIsEnabled()) return statusAlreadyDone;
    // The flag goes up before the wake; the other way round the thread could wake, find it clear
    // and wait again for up to lineWaitUs. The join also waits for a callback still running, so
    // none runs after the return.
    stopInterrupts_.store(true);
    card_.wakeInterruptWaiters();
    interruptThread_.join();
    return statusSuccess;
}

// The kernel side: while the line is active, run the commands (read, mask test, write);
// an interrupt the mask test accepts goes to the callback on this thread.
void simPciDevice::interruptLoop() {
    interruptResult result;
    while (!stopInterrupts_.load()) {
        if (!card_.waitForInterruptLine(lineWaitUs)) continue;
        // The wait may have ended because of intDisable, so look again before touching the card.
        if (stopInterrupts_.load()) break;
        uint32_t value = 0;
        // With no commands there is no mask test to pass, and each active line goes to the
        // callback.
        bool accepted = commands_.empty();
        for (const transferCommand& command : commands_) {
            switch (command.operation) {
            case transferOperation::read32: value = card_.read32(command.offset); break;
            // Tests the value of the latest read: 0x05 against mask 0x04 is accepted, 0x03 is not.
            // A failed test does not skip the commands after it, and with several tests the last
            // one decides.
            case transferOperation::maskTest: accepted = (value & command.value) != 0; break;
            case transferOperation::write32: card_.write32(command.offset, command.value); break;
            }
        }
        if (!accepted) continue;
        ++result.count;
        callback_(callbackContext_, result);
    }
    result.stopped = true;
}

// Makes page-aligned memory, gives it a made-up physical address and maps it into the card. The
// kit side keeps ownership: the caller's two pointers hold until dmaBufUnlock or the device's
// destruction.
kitStatus simPciDevice::dmaContigBufLock(uint32_t options, uint32_t bytes, void*& userAddress,
                                         dmaBuffer*& buffer) {
    if (bytes == 0 || (options & dmaBothDirections) == 0) return statusInvalidParameter;
    const size_t limit = card_.config().dmaBufferLimit;
    // A limit of 0 means no limit on the number of buffers.
    if (limit != 0) {
        std::lock_guard<std::mutex> hold(buffersLock_);
        if (buffers_.size() >= limit) return statusNoResources;
    }
    // Rounds up to whole pages: 5000 bytes take 8192, and 4096 stay 4096.
    const uint32_t rounded = (bytes + pageBytes - 1) / pageBytes * pageBytes;
    // The atomic add gives each buffer a range of its own, even across devices sharing the
    // counter. For 5000 bytes it moves on by 12288, the last 4096 being the gap.
    const uint32_t physical = nextPhysical_.fetch_add(rounded + pageBytes);  // a gap between buffers
    // Refuses a range that, with its gap, would run past the top of the 32-bit addresses.
    if (physical > UINT32_MAX - rounded - pageBytes) return statusNoResources;
    auto locked = std::make_unique<lockedBuffer>(rounded);
    if (!locked->memory.memory) return statusNoResources;
    locked->descriptor.userAddress = locked->memory.memory;
    locked->descriptor.bytes = bytes;
    locked->descriptor.pages[0] = {physical, bytes};
    card_.mapDma(physical, locked->memory.memory, bytes);
    userAddress = locked->memory.memory;
    buffer = &locked->descriptor;
    std::lock_guard<std::mutex> hold(buffersLock_);
    // The descriptor's address is the key. Moving the unique_ptr does not move the object, so the
    // pointer given to the caller stays good.
    buffers_[buffer] = std::move(locked);
    return statusSuccess;
}

// The pointer is looked up before it is read, so an unknown or already unlocked buffer is refused
// without being touched. The card is unmapped before the erase, which frees the memory.
kitStatus simPciDevice::dmaBufUnlock(dmaBuffer* buffer) {
    std::lock_guard<std::mutex> hold(buffersLock_);
    auto it = buffers_.find(buffer);
    if (it == buffers_.end()) return statusInvalidParameter;
    card_.unmapDma(buffer->pages[0].physical);
    buffers_.erase(it);
    return statusSuccess;
}

// The card works on the same memory as the caller, so there is nothing to copy; only the handle is
// checked.
kitStatus simPciDevice::dmaSyncCpu(dmaBuffer* buffer) {
    std::lock_guard<std::mutex> hold(buffersLock_);
    return buffers_.count(buffer) ? statusSuccess : statusInvalidParameter;
}

simPciKit::~simPciKit() {
    std::lock_guard<std::mutex> hold(devicesLock_);
    devices_.clear();
}

// An id of 0 matches any card. Finding none is still a success, with a count of 0, and matches
// beyond maxScanMatches are left out.
kitStatus simPciKit::pciScanDevices(uint32_t vendorId, uint32_t deviceId, pciScanResult& result) {
    result = pciScanResult{};
    if (!isOpen()) return statusNotOpen;
    for (size_t i = 0; i < cards_.size() && result.count < maxScanMatches; ++i) {
        const simCardConfig& config = cards_[i]->config();
        if ((vendorId != 0 && vendorId != config.vendorId) || (deviceId != 0 && deviceId != config.deviceId)) {
            continue;
        }
        auto& match = result.matches[result.count++];
        match.vendorId = config.vendorId;
        match.deviceId = config.deviceId;
        match.slot = {firstBus + static_cast<uint32_t>(i), 0, 0};
    }
    return statusSuccess;
}

simCard* simPciKit::cardInSlot(const pciSlot& slot) const {
    // The lower bound keeps the unsigned subtraction below from wrapping.
    if (slot.bus < firstBus || slot.slot != 0 || slot.function != 0) return nullptr;
    const size_t index = slot.bus - firstBus;
    return index < cards_.size() ? cards_[index] : nullptr;
}

// The caller fills in only the slot; the three items are written here. The memory item must stay
// first, as pciDeviceOpen and simPciDevice take the register space from items[0].
kitStatus simPciKit::pciGetDeviceInfo(pciDeviceInfo& info) {
    if (!isOpen()) return statusNotOpen;
    if (!cardInSlot(info.slot)) return statusNoDevice;
    const uint32_t index = info.slot.bus - firstBus;
    info.itemCount = 3;
    pciItem& memory = info.items[0];
    memory = pciItem{};
    memory.type = pciItemType::memory;
    // Each card's window follows the one before it, so they do not overlap.
    memory.physical = barPhysicalBase + index * cardRegister::spaceBytes;
    memory.kernelAddress = kernelBase + memory.physical;
    memory.userAddress = 0;
    memory.bytes = cardRegister::spaceBytes;
    pciItem& interrupt = info.items[1];
    interrupt = pciItem{};
    interrupt.type = pciItemType::interrupt;
    interrupt.interruptLine = 16 + index;
    pciItem& bus = info.items[2];
    bus = pciItem{};
    bus.type = pciItemType::bus;
    bus.busSlot = info.slot;
    return statusSuccess;
}

kitStatus simPciKit::pciDeviceOpen(const pciDeviceInfo& info, void* context, device*& opened) {
    opened = nullptr;
    if (!isOpen()) return statusNotOpen;
    simCard* card = cardInSlot(info.slot);
    if (!card || info.itemCount == 0 || info.items[0].type != pciItemType::memory) return statusNoDevice;
    // The model has said why (see simCard::flashReachable and simCard::clockRefused).
    if (!card->flashReachable() || card->clockRefused()) return statusNoResources;
    auto made = std::make_unique<simPciDevice>(*card, info, context, nextPhysical_);
    // Taken before the move below empties made. The kit owns the device; the caller's pointer
    // lasts until pciDeviceClose or the kit's end.
    opened = made.get();
    std::lock_guard<std::mutex> hold(devicesLock_);
    devices_.push_back(std::move(made));
    return statusSuccess;
}

// The device is moved out of the list under the lock but destroyed after the lock is released,
// because its destructor joins the interrupt thread, and a callback waiting for devicesLock_ would
// otherwise never finish. Handles are only compared, so closing one twice gives
// statusInvalidHandle.
kitStatus simPciKit::pciDeviceClose(device* handle) {
    std::unique_ptr<simPciDevice> closing;
    {
        std::lock_guard<std::mutex> hold(devicesLock_);
        for (auto it = devices_.begin(); it != devices_.end(); ++it) {
            if (it->get() != handle) continue;
            closing = std::move(*it);
            devices_.erase(it);
            break;
        }
    }
    return closing ? statusSuccess : statusInvalidHandle;
}
