// The card object's DMA path with real threads: the interrupt handler on the kit's thread
// against transfers and status reads on the main thread, with both captures running on
// the simulated card. One completion per 512 samples, every block in place. The card's
// time is a clock the main thread steps once the interrupt is served, so a loaded
// machine that stalls either thread stalls the card too, not overruns its capture FIFO.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "hardware/exporterPciInterface.h"
#include "hardware/sim/simPciKit.h"
#include "services/clock.h"
#include "steppedClock.h"

namespace {

constexpr int64_t runUs = 5000000;  // the card's time; run by hand with --gtest_repeat for longer
constexpr int64_t stepUs = 5000;    // under half a block, so each step ends at most one
constexpr int buffersPerStream = 48;

struct heldBlock {
    uint32_t physical;
    const uint32_t* words;
};

TEST(cardDma, captureBesideTheInterruptThreadCompletesEveryBlockInOrder) {
    steppedClock clock;
    simCard model;
    simPciKit kit({&model});
    testing::internal::CaptureStdout();
    exporterPciInterface card(kit);
    ASSERT_EQ(card.initializeFpga(), 0);
    testing::internal::GetCapturedStdout();

    std::vector<heldBlock> blocks[2];
    std::vector<uint32_t> handles;
    for (auto& list : blocks) {
        for (int i = 0; i < buffersPerStream; ++i) {
            uint32_t physical = 0, handle = 0;
            void* user = nullptr;
            ASSERT_EQ(card.dmaMalloc(cardAudio::blockBytes, &physical, &user, &handle), 0);
            list.push_back({physical, static_cast<const uint32_t*>(user)});
            handles.push_back(handle);
        }
    }
    const int engines[2] = {0, 2};
    std::vector<heldBlock*> free[2];
    for (int s = 0; s < 2; ++s) {
        for (heldBlock& b : blocks[s]) free[s].push_back(&b);
    }
    model.startRealTime();
    card.configureCapture(1, 0, 1, 0);

    uint32_t next[2] = {0, 0};
    uint64_t completed[2] = {0, 0};
    const int64_t startUs = monotonicUs();
    while (monotonicUs() - startUs < runUs) {
        for (int s = 0; s < 2; ++s) {
            uint32_t address = 0, count = 0;
            void* tag = nullptr;
            auto collect = [&] {
                if (!address) return;
                auto* block = static_cast<heldBlock*>(tag);
                ASSERT_EQ(block->physical, address);
                const uint32_t header = s == 0 ? cardAudio::analogHeaderIndex : cardAudio::digitalHeaderIndex;
                const uint32_t expected = (next[s] + (s == 0 ? 0 : cardAudio::samplesPerBlock)) & cardAudio::counterMask;
                ASSERT_EQ(block->words[2 * header] >> 8, expected) << "stream " << s << " block " << completed[s];
                next[s] = (next[s] + cardAudio::samplesPerBlock) & cardAudio::counterMask;
                ++completed[s];
                free[s].push_back(block);
            };
            while (!free[s].empty() && card.dmaTransfer(engines[s], free[s].back()->physical, cardAudio::blockBytes,
                                                        free[s].back(), &address, &count, &tag) == 1) {
                free[s].pop_back();
                collect();
            }
            do {
                card.dmaTransfer(engines[s], 0, 0, nullptr, &address, &count, &tag);
                collect();
            } while (address);
        }
        cardAudioStatus status;
        card.getAudioStatus(&status);
        // The card's time moves on once the kit's thread has answered its interrupt, as
        // a card's half of blocks lasts far longer than its interrupt takes to serve;
        // every register access brings the card up to the clock, so no stall of either
        // thread lets blocks pile up in the card's capture FIFO.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (model.waitForInterruptLine(0) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        ASSERT_FALSE(model.waitForInterruptLine(0)) << "the interrupt thread answers the card";
        clock.advanceUs(stepUs);
    }
    card.configureCapture(0, 0, 0, 0);
    const simCardCounters counters = model.counters();
    for (int s = 0; s < 2; ++s) {
        EXPECT_EQ(counters.streams[static_cast<size_t>(s)].captureLosses, 0u);
        const uint64_t blocksCaptured = counters.streams[static_cast<size_t>(s)].blocksCaptured;
        EXPECT_GE(completed[s] + 32, blocksCaptured) << "every captured block came back";
        EXPECT_GE(completed[s], static_cast<uint64_t>(runUs) * 44100 / 1000000 / 512 - 40);
    }
    EXPECT_EQ(card.getFatalDmaFlag(), 0);
    for (uint32_t handle : handles) card.dmaFree(handle);
}

}  // namespace
