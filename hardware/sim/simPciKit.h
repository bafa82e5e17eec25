// The PCI kit over simulated cards: the bus holds the cards given to it, each in its own
// slot; an opened card is reached register by register, its interrupt line is watched
// by the kit's own thread, and DMA buffers get bus addresses the cards can reach.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "hardware/pciKit.h"
#include "hardware/sim/simCard.h"
#include "osAbstraction/threadStart.h"

class simPciDevice final : public pciKit::device {
public:
    simPciDevice(simCard& card, const pciKit::pciDeviceInfo& info, void* context,
                 std::atomic<uint32_t>& nextPhysical);
    ~simPciDevice() override;

    pciKit::kitStatus readAddr32(uint32_t space, uint32_t offset, uint32_t& value) override;
    pciKit::kitStatus writeAddr32(uint32_t space, uint32_t offset, uint32_t value) override;
    pciKit::kitStatus intEnable(const pciKit::transferCommand* commands, uint32_t commandCount,
                                uint32_t options, pciKit::interruptCallback callback,
                                void* callbackContext) override;
    pciKit::kitStatus intDisable() override;
    bool intIsEnabled() const override { return interruptThread_.joinable(); }
    pciKit::kitStatus dmaContigBufLock(uint32_t options, uint32_t bytes, void*& userAddress,
                                       pciKit::dmaBuffer*& buffer) override;
    pciKit::kitStatus dmaBufUnlock(pciKit::dmaBuffer* buffer) override;
    pciKit::kitStatus dmaSyncCpu(pciKit::dmaBuffer* buffer) override;

    simCard& card() { return card_; }

private:
    // Whole pages of their own, as the real kit gives, mapped apart: a page nobody has
    // written reads zero without being resident, and no heap block lies between two
    // buffers (an aligned heap block costs a resident page of waste beside each).
    struct pages {
        uint8_t* memory = nullptr;
        size_t bytes = 0;
        explicit pages(size_t count);
        ~pages();
        pages(const pages&) = delete;
        pages& operator=(const pages&) = delete;
    };
    struct lockedBuffer {
        explicit lockedBuffer(size_t bytes) : memory(bytes) {}
        pages memory;
        pciKit::dmaBuffer descriptor;
    };
    void interruptLoop();

    simCard& card_;
    std::atomic<uint32_t>& nextPhysical_;
    std::vector<pciKit::transferCommand> commands_;
    pciKit::interruptCallback callback_ = nullptr;
    void* callbackContext_ = nullptr;
    std::atomic<bool> stopInterrupts_{false};
    ownedThread interruptThread_;
    std::mutex buffersLock_;
    std::map<pciKit::dmaBuffer*, std::unique_ptr<lockedBuffer>> buffers_;
};

class simPciKit final : public pciKit::driver {
public:
    // The cards on the simulated bus, in slot order; the caller keeps them alive.
    explicit simPciKit(std::vector<simCard*> cards = {}) : cards_(std::move(cards)) {}
    ~simPciKit() override;
    void setCards(std::vector<simCard*> cards) { cards_ = std::move(cards); }

    bool driverName(const char* name) override { return name != nullptr; }
    pciKit::kitStatus pciScanDevices(uint32_t vendorId, uint32_t deviceId,
                                     pciKit::pciScanResult& result) override;
    pciKit::kitStatus pciGetDeviceInfo(pciKit::pciDeviceInfo& info) override;
    pciKit::kitStatus pciDeviceOpen(const pciKit::pciDeviceInfo& info, void* context,
                                    pciKit::device*& opened) override;
    pciKit::kitStatus pciDeviceClose(pciKit::device* handle) override;

private:
    simCard* cardInSlot(const pciKit::pciSlot& slot) const;

    std::vector<simCard*> cards_;
    std::mutex devicesLock_;
    std::vector<std::unique_ptr<simPciDevice>> devices_;
    std::atomic<uint32_t> nextPhysical_{0x10000000};
};
