// A kit double whose card is a plain register file, for the card code's tests that must
// set registers the card itself would not (held interrupt bits, a corrupt
// scatter-gather entry) and for kit failures. Registers read what was last written,
// except: IntStatus is write-1-to-clear but for its held bits; a serial-engine start in
// BoardControl completes at once. Interrupts never fire by themselves: fire() runs the
// kit's acknowledge and the callback on the calling thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "hardware/pciKit.h"

class fakeCardDevice final : public pciKit::device {
public:
    fakeCardDevice(const pciKit::pciDeviceInfo& info, void* context, bool activeSpace);

    pciKit::kitStatus readAddr32(uint32_t space, uint32_t offset, uint32_t& value) override;
    pciKit::kitStatus writeAddr32(uint32_t space, uint32_t offset, uint32_t value) override;
    pciKit::kitStatus intEnable(const pciKit::transferCommand* commands, uint32_t commandCount, uint32_t options,
                                pciKit::interruptCallback callback, void* callbackContext) override;
    pciKit::kitStatus intDisable() override;
    bool intIsEnabled() const override { return callback_ != nullptr; }
    pciKit::kitStatus dmaContigBufLock(uint32_t options, uint32_t bytes, void*& userAddress,
                                       pciKit::dmaBuffer*& buffer) override;
    pciKit::kitStatus dmaBufUnlock(pciKit::dmaBuffer* buffer) override;
    pciKit::kitStatus dmaSyncCpu(pciKit::dmaBuffer*) override { return pciKit::statusSuccess; }

    // One interrupt as the kit delivers it: false when the mask test refuses it.
    bool fire();
    uint32_t reg(uint32_t offset) const;
    void setReg(uint32_t offset, uint32_t value) { regs_[offset] = value; }
    uint32_t heldIntStatus = 0;
    pciKit::kitStatus intEnableStatus = pciKit::statusSuccess;
    // Every register write, in order.
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    size_t liveBuffers() const { return buffers_.size(); }

private:
    std::map<uint32_t, uint32_t> regs_;
    std::vector<pciKit::transferCommand> commands_;
    pciKit::interruptCallback callback_ = nullptr;
    void* callbackContext_ = nullptr;
    pciKit::interruptResult result_;
    std::map<pciKit::dmaBuffer*, std::pair<std::unique_ptr<pciKit::dmaBuffer>, std::unique_ptr<uint8_t[]>>> buffers_;
};

class fakeCardKit final : public pciKit::driver {
public:
    // Where a kit operation fails.
    enum class failure { none, driverName, driverOpen, scan, deviceInfo, deviceOpen, noActiveSpace };
    explicit fakeCardKit(int cards = 1, failure failAt = failure::none) : cards_(cards), failAt_(failAt) {}

    bool driverName(const char* name) override { return name && failAt_ != failure::driverName; }
    pciKit::kitStatus driverOpen() override;
    pciKit::kitStatus pciScanDevices(uint32_t vendorId, uint32_t deviceId, pciKit::pciScanResult& result) override;
    pciKit::kitStatus pciGetDeviceInfo(pciKit::pciDeviceInfo& info) override;
    pciKit::kitStatus pciDeviceOpen(const pciKit::pciDeviceInfo& info, void* context, pciKit::device*& opened) override;
    pciKit::kitStatus pciDeviceClose(pciKit::device* handle) override;

    // The last device opened (null before).
    fakeCardDevice* opened() const { return devices_.empty() ? nullptr : devices_.back().get(); }
    // The slot of the device last opened.
    pciKit::pciSlot openedSlot;

private:
    int cards_;
    failure failAt_;
    std::vector<std::unique_ptr<fakeCardDevice>> devices_;
};
