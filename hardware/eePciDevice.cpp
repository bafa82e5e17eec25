// Opening the kit and the card, the device record, the card interrupt's registration,
// and the layer's error and trace output.
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "hardware/dmaHandler.h"
#include "hardware/ee_pci_lib.h"

using namespace pciKit;

namespace {

// Opens the kit, picks a card from the bus scan, builds its device record, and later registers its
// interrupt and tears everything down. eeOpenCard runs the whole path: eePciLibOpen, DeviceFind
// for a slot, then DeviceOpen, which calls ee_DeviceOpen for the record and handle. A small
// context travels with the kit's handle and is fetched back from it when an interrupt arrives or
// the card closes. Errors reported through eeLibError share one text buffer, so eeLastError must
// be read before the next error replaces it.
char lastError[256];
// Points at a level owned elsewhere, so that atomic must stay alive until another pointer or null
// is stored here. While it is null the level reads as 0.
std::atomic<const std::atomic<int>*> cardTraceLevel{nullptr};

// What the kit keeps per handle: the handler the interrupt callback calls.
struct deviceContext {
    eeIntHandler handler = nullptr;
};

// The comparison is strict: traceAbove(0) is false at level 0 and true from level 1 up.
bool traceAbove(int level) { return eeTraceLevel() > level; }

// The context is checked along with the handle because ee_IntEnable dereferences it without a test
// of its own. The caller's name goes into the error text.
bool eeCheckHandle(device* handle, const char* caller) {
    if (handle && handle->context()) return true;
    eeLibError("%s: NULL device %s\n", caller, handle ? "context" : "handle");
    return false;
}

// Two contexts meet here: the argument is the device record given to intEnable, while the handler
// sits in the deviceContext attached to the handle. Without a handler the interrupt is dropped.
void eeIntCallback(void* context, const interruptResult& result) {
    auto* dev = static_cast<EE_DEVICE*>(context);
    auto* own = static_cast<deviceContext*>(dev->hDev->context());
    if (own->handler) own->handler(dev, result);
}

// The labels are padded to ten characters so that the columns after them line up. A type outside
// the four cases gives null, and DeviceOpen then prints its number instead.
const char* itemKind(pciItemType type) {
    switch (type) {
    case pciItemType::memory: return "Memory    ";
    case pciItemType::io: return "IO Ports  ";
    case pciItemType::bus: return "PCI bus   ";
    case pciItemType::interrupt: return "Interrupt ";
    }
    return nullptr;
}

}  // namespace

// Text beyond 255 characters is cut off. The arguments must not point into lastError itself, so
// the result of eeLastError cannot be passed back in here. The finished text goes to kitError as
// an argument, not as the format, so a percent sign in it is harmless.
void eeLibError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(lastError, sizeof lastError, format, args);
    va_end(args);
    kitError("EE_PCI lib: %s", lastError);
}

// Formats into a local buffer, so that a trace does not overwrite the text eeLastError returns.
// The trace level is not consulted here.
void eeLibTrace(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    kitTrace("EE_PCI lib: %s", text);
}

// Returns the shared buffer and not a copy: a pointer kept by the caller shows the text of later
// errors. It is an empty string until the first error.
const char* eeLastError() { return lastError; }
void eeSetTraceLevel(const std::atomic<int>* level) { cardTraceLevel.store(level); }
int eeTraceLevel() {
    // The pointer is loaded once and the copy tested and used, so that a null stored by another
    // thread in between cannot be dereferenced.
    const std::atomic<int>* level = cardTraceLevel.load();
    return level ? level->load(std::memory_order_relaxed) : 0;
}

// The steps run in order and the first failure ends the sequence, its text left in lastError for
// the caller to print.
kitStatus eePciLibOpen(driver& kit) {
    if (!kit.driverName("windrvr6")) {
        eeLibError("Failed to set the driver name for WDC library.\n");
        return statusNoDriver;
    }
    kitStatus status = setDebugOptions(debugOutputOn | debugErrors, nullptr);
    if (status != statusSuccess) {
        eeLibError("Failed to initialize debug options for WDC library.\nError 0x%lx - %s\n",
                   static_cast<unsigned long>(status), statusText(status));
        return status;
    }
    status = kit.driverOpen();
    if (status != statusSuccess) {
        eeLibError("Failed to initialize the WDC library. Error 0x%lx - %s\n",
                   static_cast<unsigned long>(status), statusText(status));
    }
    return status;
}

kitStatus eePciLibClose(driver& kit) {
    const kitStatus status = kit.driverClose();
    if (status != statusSuccess) {
        eeLibError("Failed to uninit the WDC library. Error 0x%lx - %s\n",
                   static_cast<unsigned long>(status), statusText(status));
    }
    return status;
}

EE_DEVICE* eeOpenCard(driver& kit, uint32_t vendorId, uint32_t deviceId) {
    if (eePciLibOpen(kit) != statusSuccess) {
        std::printf("ee_diag: Failed to initialize the EE_PCI library: %s", eeLastError());
        return nullptr;
    }
    pciSlot slot;
    if (!DeviceFind(kit, vendorId, deviceId, slot)) return nullptr;
    return DeviceOpen(kit, slot);
}

// Returns 1 with slot filled in, or 0 with slot untouched when the scan fails or matches nothing.
int DeviceFind(driver& kit, uint32_t vendorId, uint32_t deviceId, pciSlot& slot) {
    if (vendorId == 0) std::printf("Invalid vendor ID\n");
    pciScanResult scan;
    const kitStatus status = kit.pciScanDevices(vendorId, deviceId, scan);
    if (status != statusSuccess) {
        std::printf("DeviceFind: Failed scanning the PCI bus.\nError: 0x%lx - %s\n",
                    static_cast<unsigned long>(status), statusText(status));
        return 0;
    }
    if (scan.count == 0) {
        std::printf("No matching device was found for search criteria (Vendor ID 0x%lX, Device ID 0x%lX)\n",
                    static_cast<unsigned long>(vendorId), static_cast<unsigned long>(deviceId));
        return 0;
    }
    if (traceAbove(0)) {
        std::printf("Found %ld matching device%s [ Vendor ID 0x%lX%s, Device ID 0x%lX%s ]:\n",
                    static_cast<long>(scan.count), scan.count > 1 ? "s" : "",
                    static_cast<unsigned long>(vendorId), vendorId == 0 ? " (ALL)" : "",
                    static_cast<unsigned long>(deviceId), deviceId == 0 ? " (ALL)" : "");
        for (uint32_t i = 0; i < scan.count; ++i) {
            std::printf("\n%2ld. Vendor ID: 0x%lX, Device ID: 0x%lX\n", static_cast<long>(i + 1),
                        static_cast<unsigned long>(scan.matches[i].vendorId),
                        static_cast<unsigned long>(scan.matches[i].deviceId));
        }
    }
    std::printf("\n");
    if (scan.count > 1) std::printf("More than 1 device found.");
    // With several matches the last one wins: a count of 3 selects matches[2]. The subtraction
    // cannot wrap, because a count of 0 has already returned.
    slot = scan.matches[scan.count - 1].slot;
    return 1;
}

EE_DEVICE* DeviceOpen(driver& kit, const pciSlot& slot) {
    pciDeviceInfo info;
    // The info structure is both request and answer, so the slot has to be in it before the kit is
    // called.
    info.slot = slot;
    const kitStatus status = kit.pciGetDeviceInfo(info);
    if (status != statusSuccess) {
        std::printf("DeviceOpen: Failed retrieving the device's resources information.\nError 0x%lx - %s\n",
                    static_cast<unsigned long>(status), statusText(status));
        return nullptr;
    }
    EE_DEVICE* dev = ee_DeviceOpen(kit, &info);
    if (!dev) {
        std::printf("DeviceOpen: Failed opening a handle to the device: %s", eeLastError());
        return nullptr;
    }
    if (traceAbove(0)) {
        std::printf("EE Card is found on bus %d slot %d (%d functions) with %d items\n",
                    static_cast<int>(slot.bus), static_cast<int>(slot.slot), 1,
                    static_cast<int>(info.itemCount));
        // The second bound keeps the index within maxDeviceItems whatever item count the kit
        // reports.
        for (uint32_t i = 0; i < info.itemCount && i < maxDeviceItems; ++i) {
            const pciItem& item = info.items[i];
            std::printf("  Item %d: ", static_cast<int>(i));
            if (const char* kind = itemKind(item.type)) {
                std::printf("%s", kind);
            } else {
                std::printf("unknown type (%d)", static_cast<int>(item.type));
            }
            if (item.type == pciItemType::memory) {
                std::printf("0x%08x (phys) ", item.physical);
                std::printf("0x%08x (size) ", item.bytes);
                std::printf("0x%08x (kernel) ", static_cast<uint32_t>(item.kernelAddress));
                std::printf("0x%08x (user) ", static_cast<uint32_t>(item.userAddress));
            }
            std::printf("\n");
        }
    }
    // This is filled in here and not in ee_DeviceOpen, so eeInitDmaEngines has already run by then
    // and must not depend on bar0. A caller using ee_DeviceOpen directly has to set it itself.
    dev->bar0 = dev->hDev->addressSpace(0);
    if (traceAbove(0)) {
        std::printf("Address Descriptor BAR0: 0x%08x (kernel) 0x%08x (size)\n",
                    static_cast<uint32_t>(dev->bar0.kernelAddress), dev->bar0.bytes);
    }
    return dev;
}

// A null record or handle is ignored silently, whereas ee_DeviceClose would report it. Past that
// check the record is freed even if closing fails, so dev must not be used afterwards.
void DeviceClose(EE_DEVICE* dev) {
    if (!dev || !dev->hDev) return;
    if (!ee_DeviceClose(dev)) std::printf("DeviceClose: Failed closing EE_PCI device: %s", eeLastError());
}

// Until the end the record and context are held by unique_ptr, so each early return frees what was
// allocated. On success the caller owns the record and gives it back through ee_DeviceClose.
EE_DEVICE* ee_DeviceOpen(driver& kit, const pciDeviceInfo* info) {
    auto dev = std::make_unique<EE_DEVICE>();
    if (!info) {
        eeLibError("ee_DeviceOpen: Error - NULL device information struct pointer\n");
        return nullptr;
    }
    auto context = std::make_unique<deviceContext>();
    device* handle = nullptr;
    const kitStatus status = kit.pciDeviceOpen(*info, context.get(), handle);
    if (status != statusSuccess || !handle) {
        eeLibError("Failed opening a WDC device handle. Error 0x%lx - %s\n",
                   static_cast<unsigned long>(status), statusText(status));
        return nullptr;
    }
    // One active address space is enough to accept the card.
    bool active = false;
    for (uint32_t space = 0; space < handle->addressSpaceCount(); ++space) {
        active = active || handle->addressSpaceIsActive(space);
    }
    if (!active) {
        eeLibError("Device does not have any active memory or I/O address spaces\n");
        // The handle was opened with a pointer to the context, so it is closed before the return
        // frees that context.
        kit.pciDeviceClose(handle);
        return nullptr;
    }
    eeLibTrace("ee_DeviceOpen: Opened a EE_PCI device (handle 0x%p)\n", static_cast<void*>(handle));
    // Both fields are set before eeInitDmaEngines gets the record, since the register accessors
    // reach the card through hDev.
    dev->hDev = handle;
    dev->kit = &kit;
    context.release();  // owned by the device record from here on; freed by ee_DeviceClose
    // A failure here is only printed, and the caller still receives an open record.
    if (eeInitDmaEngines(dev.get()) != 0) std::printf("ERROR: Unable to initialize FPGA");
    return dev.release();
}

// Interrupts go off first, because the callback uses both the record and the context that are
// freed here. Failing to disable them is reported but does not stop the close. The return value
// reflects the handle's close alone, 1 for success.
int ee_DeviceClose(EE_DEVICE* dev) {
    eeLibTrace("ee_DeviceClose entered. Device handle: 0x%p\n", static_cast<void*>(dev ? dev->hDev : nullptr));
    if (!dev || !dev->hDev) {
        eeLibError("ee_DeviceClose: Error - NULL device handle\n");
        return 0;
    }
    std::unique_ptr<EE_DEVICE> owned(dev);
    // Asking first avoids the "already disabled" error that ee_IntDisable reports for a card whose
    // interrupts were not on.
    if (ee_IntIsEnabled(dev)) {
        const kitStatus status = ee_IntDisable(dev);
        if (status != statusSuccess) {
            eeLibError("Failed disabling interrupts. Error 0x%lx - %s\n",
                       static_cast<unsigned long>(status), statusText(status));
        }
    }
    // Takes back the context released in ee_DeviceOpen. It is fetched before pciDeviceClose, while
    // the handle can still be asked for it.
    std::unique_ptr<deviceContext> context(static_cast<deviceContext*>(dev->hDev->context()));
    const kitStatus status = dev->kit->pciDeviceClose(dev->hDev);
    if (status != statusSuccess) {
        eeLibError("Failed closing a WDC device handle (0x%p). Error 0x%lx - %s\n",
                   static_cast<void*>(dev->hDev), static_cast<unsigned long>(status), statusText(status));
    }
    eeExitDmaEngines(dev);
    return status == statusSuccess ? 1 : 0;
}

// The record itself is registered as the callback's argument, so it must stay alive until
// interrupts are disabled. A second call while they are enabled returns statusAlreadyDone and
// leaves the installed handler as it was.
kitStatus ee_IntEnable(EE_DEVICE* dev, eeIntHandler handler, uint32_t mask) {
    if (!dev || !eeCheckHandle(dev->hDev, "ee_IntEnable")) return statusInvalidHandle;
    eeLibTrace("ee_IntEnable entered. Device handle: 0x%p\n", static_cast<void*>(dev->hDev));
    if (dev->hDev->intIsEnabled()) {
        eeLibError("Interrupts are already enabled ...\n");
        return statusAlreadyDone;
    }
    // The kernel side reads the mask register, takes the interrupt when it shares a bit
    // with the mask given, and zeroes the mask register; the handler restores it.
    static transferCommand commands[3];
    commands[0] = {transferOperation::read32, cardRegister::intMask, 0};
    commands[1] = {transferOperation::maskTest, 0, mask};
    commands[2] = {transferOperation::write32, cardRegister::intMask, 0};
    // The handler is stored before interrupts are enabled, because one may arrive at once. The
    // callback would drop it for lack of a handler, and nothing would restore the zeroed mask
    // register.
    static_cast<deviceContext*>(dev->hDev->context())->handler = handler;
    const kitStatus status = dev->hDev->intEnable(commands, 3, 0, eeIntCallback, dev);
    if (status != statusSuccess) {
        eeLibError("Failed enabling interrupts. Error 0x%lx - %s\n", static_cast<unsigned long>(status),
                   statusText(status));
        return status;
    }
    eeLibTrace("ee_IntEnable: Interrupts enabled\n");
    return statusSuccess;
}

// The stored handler is left in the context; the next ee_IntEnable replaces it.
kitStatus ee_IntDisable(EE_DEVICE* dev) {
    if (!dev || !eeCheckHandle(dev->hDev, "ee_IntDisable")) return statusInvalidHandle;
    eeLibTrace("ee_IntDisable entered. Device handle: 0x%p\n", static_cast<void*>(dev->hDev));
    if (!dev->hDev->intIsEnabled()) {
        eeLibError("Interrupts are already disabled ...\n");
        return statusAlreadyDone;
    }
    const kitStatus status = dev->hDev->intDisable();
    if (status != statusSuccess) {
        eeLibError("Failed disabling interrupts. Error 0x%lx - %s\n", static_cast<unsigned long>(status),
                   statusText(status));
    }
    return status;
}

// False can also mean a null record, handle or context; the latter two are reported as an error as
// well.
bool ee_IntIsEnabled(EE_DEVICE* dev) {
    if (!dev || !eeCheckHandle(dev->hDev, "ee_IntIsEnabled")) return false;
    return dev->hDev->intIsEnabled();
}

// A result of 0 may stand for an invalid handle, in which case an error has been recorded.
uint32_t ee_GetNumAddrSpaces(device* handle) {
    if (!eeCheckHandle(handle, "ee_GetNumAddrSpaces")) return 0;
    return handle->addressSpaceCount();
}

// The caller sets index and the rest is filled in. On a 0 return the structure is unchanged.
int ee_GetAddrSpaceInfo(device* handle, eeAddrSpaceInfo* info) {
    if (!eeCheckHandle(handle, "ee_GetAddrSpaceInfo")) return 0;
    if (!info) {
        eeLibError("ee_GetAddrSpaceInfo: Error - NULL address space information pointer\n");
        return 0;
    }
    const uint32_t count = handle->addressSpaceCount();
    if (info->index >= count) {
        // The count is widened to a signed long before the subtraction: 6 spaces print as "0 - 5",
        // and none prints an upper limit of -1, not a huge unsigned number.
        eeLibError("ee_GetAddrSpaceInfo: Error - Address space %ld is out of range (0 - %ld)\n",
                   static_cast<long>(info->index), static_cast<long>(count) - 1);
        return 0;
    }
    const pciAddressSpace space = handle->addressSpace(info->index);
    std::snprintf(info->name, sizeof info->name, "BAR %ld", static_cast<long>(info->index));
    std::snprintf(info->type, sizeof info->type, "%s", space.memory ? "Memory" : "I/O");
    if (space.active) {
        // The end address is inclusive, hence the minus 1: a base of 0xF0000000 with 0x1000 bytes
        // gives "0xF0000000 - 0xF0000FFF (0x1000 bytes)". The 8 arguments supply the zero-padded
        // width for each star.
        std::snprintf(info->description, sizeof info->description, "0x%0*lX - 0x%0*lX (0x%lx bytes)", 8,
                      static_cast<unsigned long>(space.kernelAddress), 8,
                      static_cast<unsigned long>(space.kernelAddress + space.bytes - 1),
                      static_cast<unsigned long>(space.bytes));
    } else {
        std::snprintf(info->description, sizeof info->description, "Inactive address space");
    }
    return 1;
}
