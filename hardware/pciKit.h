// The PCI kit: the services through which the card code reaches the card (driver, bus
// scan, device handles, 32-bit register access, the threaded interrupt, contiguous DMA
// buffers, mutexes, status texts and output). Which kit a program has (the simulated
// card or none at all) is chosen when the program is linked: see activePciKit().
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace pciKit {

// Results of the kit's operations: 0 for success, else one of these.
using kitStatus = uint32_t;
constexpr kitStatus statusSuccess = 0;
constexpr kitStatus statusInvalidParameter = 0x20000003;
constexpr kitStatus statusNoDriver = 0x20000007;       // the driver cannot be reached
constexpr kitStatus statusNoDevice = 0x20000009;       // no card in that slot
constexpr kitStatus statusAlreadyDone = 0x20000011;    // interrupts already on (off)
constexpr kitStatus statusNoResources = 0x20000013;    // out of memory or addresses
constexpr kitStatus statusNotOpen = 0x20000015;        // the driver is not open
constexpr kitStatus statusInvalidHandle = 0x2000001B;  // no device behind the handle

// Text of a status, for reports ("Success", ...; "Unknown status" for others).
const char* statusText(kitStatus status);

// Debug options: output on (to the file given, else standard error), and which output.
// Until options are set, errors are printed and traces are not.
constexpr uint32_t debugErrors = 0x01;
constexpr uint32_t debugTraces = 0x04;
constexpr uint32_t debugOutputOn = 0x20;
// 0, or statusInvalidParameter when the file cannot be opened for appending.
kitStatus setDebugOptions(uint32_t options, const char* file);
// The kit's error and trace output, one line each as formatted.
void kitError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void kitTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

struct pciSlot {
    uint32_t bus = 0;
    uint32_t slot = 0;
    uint32_t function = 0;
};

constexpr uint32_t maxScanMatches = 16;
struct pciScanResult {
    uint32_t count = 0;  // matches found, at most maxScanMatches
    struct match {
        uint32_t vendorId = 0;
        uint32_t deviceId = 0;
        pciSlot slot;
    } matches[maxScanMatches];
};

enum class pciItemType : uint32_t { interrupt = 1, memory = 2, io = 3, bus = 5 };
struct pciItem {
    pciItemType type = pciItemType::memory;
    uint32_t physical = 0;       // memory and I/O: bus address
    uint64_t kernelAddress = 0;  // memory: where the kernel maps it
    uint64_t userAddress = 0;    // memory: where a process may map it
    uint32_t bytes = 0;          // memory and I/O: length
    uint32_t interruptLine = 0;  // interrupt: its line
    pciSlot busSlot;             // bus: where the card sits
};
constexpr uint32_t maxDeviceItems = 20;
struct pciDeviceInfo {
    pciSlot slot;  // set by the caller before pciGetDeviceInfo
    uint32_t itemCount = 0;
    pciItem items[maxDeviceItems];
};

struct pciAddressSpace {
    bool active = false;
    bool memory = true;  // memory space, else I/O
    uint64_t kernelAddress = 0;
    uint32_t bytes = 0;
};

// The kernel side of an interrupt runs these before the callback: a read of 32 bits at
// an offset of address space 0, the test of that value against a mask (the interrupt is
// the card's when they share a bit), and a 32-bit write.
enum class transferOperation : uint32_t { read32, maskTest, write32 };
struct transferCommand {
    transferOperation operation = transferOperation::read32;
    uint32_t offset = 0;  // read32, write32: byte offset in address space 0
    uint32_t value = 0;   // maskTest: the mask; write32: the value written
};

// What the callback learns of the interrupts since it last ran.
struct interruptResult {
    uint32_t count = 0;     // interrupts accepted since interrupts were enabled
    uint32_t lost = 0;      // interrupts accepted while the callback was still busy
    bool stopped = false;   // interrupts are being disabled
};
using interruptCallback = void (*)(void* context, const interruptResult& result);

// DMA buffer options.
constexpr uint32_t dmaToDevice = 0x20;
constexpr uint32_t dmaFromDevice = 0x40;
constexpr uint32_t dmaBothDirections = dmaToDevice | dmaFromDevice;

// A locked contiguous DMA buffer: one page entry covers it whole.
struct dmaBuffer {
    void* userAddress = nullptr;
    uint32_t bytes = 0;
    uint32_t pageCount = 1;
    struct page {
        uint32_t physical = 0;  // bus address the card uses
        uint32_t bytes = 0;
    } pages[1];
};

// An open card. Register access is not locked: callers serialise it with their own mutex.
class device {
public:
    virtual ~device() = default;
    device(const device&) = delete;
    device& operator=(const device&) = delete;

    // The caller-owned context given when the device was opened.
    void* context() const { return context_; }
    const pciDeviceInfo& info() const { return info_; }
    uint32_t addressSpaceCount() const { return static_cast<uint32_t>(spaces_.size()); }
    bool addressSpaceIsActive(uint32_t space) const {
        return space < spaces_.size() && spaces_[space].active;
    }
    // A copy of an out-of-range space reads inactive.
    pciAddressSpace addressSpace(uint32_t space) const {
        return space < spaces_.size() ? spaces_[space] : pciAddressSpace{};
    }

    // One 32-bit access at a byte offset of an address space; only space 0 exists on the
    // card. Statuses are given for completeness; the card code does not examine them.
    virtual kitStatus readAddr32(uint32_t space, uint32_t offset, uint32_t& value) = 0;
    virtual kitStatus writeAddr32(uint32_t space, uint32_t offset, uint32_t value) = 0;

    // Starts the kit's interrupt thread: at each interrupt it runs the commands, and when
    // the mask test accepts it, calls the callback on that thread. statusAlreadyDone when
    // interrupts are on. Options are reserved (0).
    virtual kitStatus intEnable(const transferCommand* commands, uint32_t commandCount,
                                uint32_t options, interruptCallback callback,
                                void* callbackContext) = 0;
    // Stops the thread and joins it, also while the card holds its line active; must not
    // be called from the callback. statusAlreadyDone when interrupts are off.
    virtual kitStatus intDisable() = 0;
    virtual bool intIsEnabled() const = 0;

    // A zeroed, page-aligned buffer of bytes (options dmaBothDirections) with a 32-bit bus
    // address no other buffer shares; the kit owns it until dmaBufUnlock.
    virtual kitStatus dmaContigBufLock(uint32_t options, uint32_t bytes, void*& userAddress,
                                       dmaBuffer*& buffer) = 0;
    virtual kitStatus dmaBufUnlock(dmaBuffer* buffer) = 0;
    // Makes what the card wrote visible to the processor.
    virtual kitStatus dmaSyncCpu(dmaBuffer* buffer) = 0;

protected:
    device(const pciDeviceInfo& info, void* context, std::vector<pciAddressSpace> spaces)
        : info_(info), context_(context), spaces_(std::move(spaces)) {}

private:
    pciDeviceInfo info_;
    void* context_;
    std::vector<pciAddressSpace> spaces_;
};

// The kit's driver and bus operations. Devices opened through it are owned by it until
// pciDeviceClose.
class driver {
public:
    virtual ~driver() = default;

    // Names the kernel driver to use; true on success.
    virtual bool driverName(const char* name) = 0;
    // Once per process, before any device call; closing a driver that is not open gives
    // statusNotOpen. A backend with a driver to reach does so here.
    virtual kitStatus driverOpen() {
        open_ = true;
        return statusSuccess;
    }
    virtual kitStatus driverClose() {
        if (!open_) return statusNotOpen;
        open_ = false;
        return statusSuccess;
    }
    // Cards whose ids match; an id of 0 matches any.
    virtual kitStatus pciScanDevices(uint32_t vendorId, uint32_t deviceId,
                                     pciScanResult& result) = 0;
    // Fills the resource items of the card in info.slot.
    virtual kitStatus pciGetDeviceInfo(pciDeviceInfo& info) = 0;
    virtual kitStatus pciDeviceOpen(const pciDeviceInfo& info, void* context,
                                    device*& opened) = 0;
    // Disables its interrupts if on and releases its DMA buffers.
    virtual kitStatus pciDeviceClose(device* handle) = 0;

protected:
    bool isOpen() const { return open_; }

private:
    bool open_ = false;
};

// A non-recursive mutex usable from the main and the interrupt thread. Locking it again
// on the thread that holds it is a programming error: it is reported and aborts.
class kitMutex {
public:
    kitMutex() = default;
    kitMutex(const kitMutex&) = delete;
    kitMutex& operator=(const kitMutex&) = delete;
    void lock();
    void unlock();

private:
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};  // the holding thread; none when free
};

}  // namespace pciKit

// The kit this program was linked with: the simulated card's, or the kit that finds no
// card.
pciKit::driver& activePciKit();
