// The simulated GPS receiver on a simulated card's UART 0, in the same process: it hears
// the card, answers through the card, and speaks its second's messages at each 1PPS,
// stamped with the clock's UTC (plus an offset, to play a receiver that disagrees).
#pragma once

#include <atomic>
#include <cstdint>

#include "hardware/sim/simCard.h"
#include "hardware/sim/simGpsReceiver.h"

class simGpsPeer final : public simUartPeer {
public:
    static constexpr int port = 0;

    // Attaches itself to the card's port; detaches when destroyed.
    explicit simGpsPeer(simCard& card);
    ~simGpsPeer() override;
    simGpsPeer(const simGpsPeer&) = delete;
    simGpsPeer& operator=(const simGpsPeer&) = delete;

    simGpsReceiver& receiver() { return receiver_; }
    void setUtcOffset(int64_t seconds) { utcOffset_ = seconds; }
    // While off, the receiver sends nothing at the PPS (it still answers requests).
    void setTalking(bool on) { talking_ = on; }

    void fromCard(int, const uint8_t* bytes, size_t count) override { receiver_.heard(bytes, count); }
    void pps(uint32_t seconds) override;

private:
    simCard& card_;
    simGpsReceiver receiver_;
    std::atomic<int64_t> utcOffset_{0};
    std::atomic<bool> talking_{true};
};
