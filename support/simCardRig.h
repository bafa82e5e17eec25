// A simulated card in manual time with host memory for its DMA engines and the scripted
// host on each audio engine: what the card's audio tests and the benchmark stand on.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "hardware/sim/simCard.h"
#include "scriptedDmaHost.h"

struct simCardRig {
    explicit simCardRig(const simCardConfig& config = {});

    simCard card;
    // Host engines 0-3 (capture analog, playback analog, capture digital, playback digital).
    std::array<std::unique_ptr<scriptedDmaHost>, 4> hosts;

    // A block of host memory the card can reach; its bus address.
    uint32_t newBlock();
    uint8_t* memory(uint32_t physical);
    // Queues as many free blocks on the capture engine as it takes.
    void feedCapture(uint32_t engine, std::deque<uint32_t>& freeBlocks);
    // Moves the card on by one block period and runs its interrupt.
    void step();
    // Starts capture of both streams with every audio status bit enabled and the DMA
    // and audio interrupts unmasked.
    void startCapture(uint32_t audioControlBits);

    uint32_t nextTag = 1;

private:
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    std::vector<uint32_t> physical_;
};

// The words of a block as the card laid them out.
std::vector<uint32_t> blockWords(const uint8_t* block);
