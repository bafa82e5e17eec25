// The kit of a machine without the card: the driver opens, every scan finds nothing and
// no device can be opened, so the card code takes its "card not found" paths.
#pragma once

#include "hardware/pciKit.h"

class noCardPciKit final : public pciKit::driver {
public:
    bool driverName(const char* name) override { return name != nullptr; }
    pciKit::kitStatus pciScanDevices(uint32_t vendorId, uint32_t deviceId,
                                     pciKit::pciScanResult& result) override;
    pciKit::kitStatus pciGetDeviceInfo(pciKit::pciDeviceInfo& info) override;
    pciKit::kitStatus pciDeviceOpen(const pciKit::pciDeviceInfo& info, void* context,
                                    pciKit::device*& opened) override;
    pciKit::kitStatus pciDeviceClose(pciKit::device* handle) override;
};
