// The kit that finds no card.
#include "hardware/noCardPciKit.h"

using namespace pciKit;

kitStatus noCardPciKit::driverOpen() {
    open_ = true;
    return statusSuccess;
}

kitStatus noCardPciKit::driverClose() {
    if (!open_) return statusNotOpen;
    open_ = false;
    return statusSuccess;
}

kitStatus noCardPciKit::pciScanDevices(uint32_t, uint32_t, pciScanResult& result) {
    result = pciScanResult{};
    return open_ ? statusSuccess : statusNotOpen;
}

kitStatus noCardPciKit::pciGetDeviceInfo(pciDeviceInfo& info) {
    info.itemCount = 0;
    return open_ ? statusNoDevice : statusNotOpen;
}

kitStatus noCardPciKit::pciDeviceOpen(const pciDeviceInfo&, void*, device*& opened) {
    opened = nullptr;
    return open_ ? statusNoDevice : statusNotOpen;
}

kitStatus noCardPciKit::pciDeviceClose(device*) { return statusInvalidHandle; }
