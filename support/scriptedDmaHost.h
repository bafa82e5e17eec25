// A host that drives one DMA engine of the simulated card with exactly the register
// writes of the card code's engine table: a request ring of 16 (at most 14 pending), the
// programmed transfers, the completed ones, the ten states and their actions. Written
// here, independent of the card code, to check the card's side of the protocol.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "hardware/sim/simCard.h"

enum class dmaHostState {
    reset,             // reset bit set, nothing pending
    resetData,         // reset bit set, transfers pending
    idle,              // idle bit set
    workingLow,        // A 0, B 0
    workingHigh,       // A 1, B 1
    doneHighNoData,    // A 0, B 1, nothing pending
    doneHigh,          // A 0, B 1, transfers pending
    doneLowNoData,     // A 1, B 0, nothing pending
    doneLow,           // A 1, B 0, transfers pending
};

struct dmaHostTransfer {
    uint32_t physical = 0;
    uint32_t bytes = 0;
    uint32_t tag = 0;
};

class scriptedDmaHost {
public:
    scriptedDmaHost(simCard& card, uint32_t engine);

    int pending() const { return (reqHead_ - reqTail_ + 16) % 16; }
    // Hands in a transfer: false when 14 are pending. At 14 an engine in reset is let go,
    // so that the card reports it idle.
    bool queue(const dmaHostTransfer& transfer);
    // The engine's part of the interrupt handler.
    void service();
    // Finished transfers, oldest first.
    std::deque<dmaHostTransfer> completed;
    // Every state the service saw, in order.
    std::vector<dmaHostState> states;
    // Entries taken back that were not the oldest programmed transfer.
    std::vector<std::string> mismatches;

private:
    dmaHostState state();
    void setControl(int reset, int run, int low, int high, int flagB);
    void clearTable();
    void program(uint32_t half, int count);
    void recover(uint32_t half);

    simCard& card_;
    const uint32_t n_;
    dmaHostTransfer requests_[16];
    int reqHead_ = 0;
    int reqTail_ = 0;
    std::deque<dmaHostTransfer> programmed_;
};

// Runs the card's interrupt as the card code does for these engines: while the DMA bit
// is set, service every engine and clear it. Returns the passes made.
int serviceDmaInterrupt(simCard& card, std::vector<scriptedDmaHost*> hosts);
