// The kit that finds no card.
#include "hardware/noCardPciKit.h"

using namespace pciKit;

// The result is emptied before the open check, so count is 0 with either status; on an open
// driver, finding nothing still counts as success.
kitStatus noCardPciKit::pciScanDevices(uint32_t, uint32_t, pciScanResult& result) {
    result = pciScanResult{};
    return isOpen() ? statusSuccess : statusNotOpen;
}

kitStatus noCardPciKit::pciGetDeviceInfo(pciDeviceInfo& info) {
    info.itemCount = 0;
    return isOpen() ? statusNoDevice : statusNotOpen;
}

kitStatus noCardPciKit::pciDeviceOpen(const pciDeviceInfo&, void*, device*& opened) {
    opened = nullptr;
    return isOpen() ? statusNoDevice : statusNotOpen;
}

// pciDeviceOpen hands out no device, so no handle can be valid here.
kitStatus noCardPciKit::pciDeviceClose(device*) { return statusInvalidHandle; }
