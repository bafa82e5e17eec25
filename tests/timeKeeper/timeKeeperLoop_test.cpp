// The time keeper's PLL closing its loop on the simulated card: the oscillator follows
// the DAC, the measurement arrives with the card's audio interrupts as it does in the
// exporter, and the loop settles in simulated time and stores its integrator. Prints the
// simulated time to lock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "fakeClock.h"
#include "hardware/exporterPciInterface.h"
#include "timeKeeper/gpsTimeKeeper.h"
#include "hardware/sim/simGpsPeer.h"
#include "hardware/sim/simPciKit.h"
#include "recorders.h"
#include "timeKeeperPeers.h"

namespace {

constexpr int64_t startWall = 1781000000;
constexpr int32_t itemIntegrator = 129;
constexpr int captureBuffers = 64;
constexpr int halfSecondSamples = 22050;
constexpr int halfSecondParts = 25;  // 882 samples: fewer than two blocks

simCardConfig oscillator() {
    simCardConfig config;
    config.oscillatorOffsetHz = 0.5;
    config.oscillatorHzPerDacStep = 0.001;
    config.tenMhzStartCount = 30;
    config.externalPps = true;  // the receiver's 1PPS
    return config;
}

struct loopRig {
    loopRig() {
        testing::internal::CaptureStdout();
        card = std::make_unique<exporterPciInterface>(kit);
        card->initializeFpga();
        for (int i = 0; i < captureBuffers; ++i) {
            uint32_t physical = 0, handle = 0;
            void* user = nullptr;
            card->dmaMalloc(cardAudio::blockBytes, &physical, &user, &handle);
            buffers.push_back(physical);
            handles.push_back(handle);
        }
        card->configureCapture(1, 0, 0, 0);
        requeue(buffers);
        keeper.timeKeeperInit(config.get(), card.get(), &core, nullptr, &faults, nullptr, &trace);
        testing::internal::GetCapturedStdout();
    }
    ~loopRig() {
        testing::internal::CaptureStdout();
        card->configureCapture(0, 0, 0, 0);
        for (uint32_t handle : handles) card->dmaFree(handle);
        card.reset();
        testing::internal::GetCapturedStdout();
    }
    void requeue(const std::vector<uint32_t>& blocks) {
        uint32_t address = 0, count = 0;
        void* tag = nullptr;
        for (uint32_t physical : blocks) {
            card->dmaTransfer(0, physical, cardAudio::blockBytes, nullptr, &address, &count, &tag);
            if (address) done.push_back(address);
        }
    }
    // Hands the captured blocks back to the engine, as the audio service does.
    void recycle() {
        uint32_t address = 0, count = 0;
        void* tag = nullptr;
        do {
            card->dmaTransfer(0, 0, 0, nullptr, &address, &count, &tag);
            if (address) done.push_back(address);
        } while (address);
        std::vector<uint32_t> blocks;
        blocks.swap(done);
        requeue(blocks);
    }
    // Waits (in real time) for the interrupt thread to take what the card raised.
    void awaitInterrupts() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((model.read32(cardRegister::intStatus) & cardBit::dma) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    void halfSecond() {
        clock.advanceUs(500001);
        // A few blocks at a time, so that the engine never runs out of them.
        for (int part = 0; part < halfSecondParts; ++part) {
            model.advanceSamples(halfSecondSamples / halfSecondParts);
            awaitInterrupts();
            recycle();
        }
        testing::internal::CaptureStdout();
        keeper.timeKeeperService();
        testing::internal::GetCapturedStdout();
    }

    fakeClock clock{1000000, startWall};
    recordingMachine machine;
    simCard model{oscillator()};
    simPciKit kit{{&model}};
    simGpsPeer gps{model};
    std::unique_ptr<exporterPciInterface> card;
    std::unique_ptr<videvi_config> config = exporterConfig();
    recordingCoreInput core;
    recordingFaults faults;
    traceLevel trace{0};
    gpsTimeKeeper keeper;
    std::vector<uint32_t> buffers;
    std::vector<uint32_t> handles;
    std::vector<uint32_t> done;
};

}  // namespace

TEST(timeKeeperLoop, pllLocksTheModelOscillatorAndStoresItsIntegrator) {
    loopRig rig;
    const int maxHalfSeconds = 2 * 3600;
    int halfSeconds = 0;
    while (rig.keeper.pllState() != gpsTimeKeeper::pllLocked && halfSeconds < maxHalfSeconds) {
        rig.halfSecond();
        ++halfSeconds;
    }
    ASSERT_EQ(rig.keeper.pllState(), gpsTimeKeeper::pllLocked) << "average " << rig.keeper.pllAverage();
    int32_t stored = 0;
    rig.config->getIntValue(itemIntegrator, &stored);
    // Stored on settling, before that pass's own step.
    EXPECT_NE(stored, 0x7FFF000);
    EXPECT_NEAR(static_cast<double>(static_cast<uint32_t>(stored)), static_cast<double>(rig.keeper.pllIntegrator()),
                16.0 * 100);
    // Locked, the oscillator runs within a few thousandths of a hertz of 10 MHz.
    const double errorHz = 0.5 + 0.001 * (static_cast<double>(rig.keeper.dacWord()) - 0x7FFF);
    EXPECT_LT(std::abs(errorHz), 0.05) << "DAC 0x" << std::hex << rig.keeper.dacWord();
    std::printf("PLL locked after %.1f s of simulated time (integrator 0x%08x, DAC 0x%04x)\n", halfSeconds / 2.0,
                rig.keeper.pllIntegrator(), rig.keeper.dacWord());
}
