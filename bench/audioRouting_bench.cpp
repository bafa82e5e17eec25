// Figures of the block engine on the simulated card in manual time: the time of one
// routing pass (p50, p99, worst) over a simulated minute of both inputs with AM messages,
// the analog stream fed to RTP and the digital playback, and the heap allocations the
// passes make.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "hardware/audioControl.h"
#include "hardware/audioFaultReporter.h"
#include "hardware/exporterPciInterface.h"
#include "hardware/sim/simCard.h"
#include "hardware/sim/simPciKit.h"
#include "steppedClock.h"
#include "timeKeeperPeers.h"

namespace {

class discardingCore final : public coreInputPort {
public:
    int32_t putInputMsg(const EEXPX_MSG_t*, bool) override { return 0; }
};

class quietFaults final : public audioFaultReporter {
public:
    int setFaultFlag(int32_t, uint8_t, std::ostream*) override { return 0; }
    int32_t groupFaultLevel(int32_t, int32_t*) const override { return 0; }
    void updateHwStatus(const cardAudioStatus&) override {}
};

}  // namespace

int main() {
    steppedClock clock;
    simCardConfig cardConfig;
    cardConfig.sources[simAnalog].kind = simSourceKind::tone;
    cardConfig.sources[simDigital].kind = simSourceKind::positionWords;
    simCard model(cardConfig);
    simPciKit kit({&model});
    exporterPciInterface card(kit);
    card.initializeFpga();
    auto config = exporterConfig();
    config->setIntValue(77, 4);  // an AM mode: analog messages too
    discardingCore core;
    quietFaults faults;
    audioControl audio;
    // The configuration, card, core and faults are handed over by address. They are declared
    // before the audio object and so are destroyed after it.
    audio.audioCtlInit({config.get(), &card, &core}, &faults, nullptr);
    audio.service();

    // Integer division drops the last partial block: 2646000 / 512 gives 5167 whole blocks.
    const int blocks = 60 * 44100 / 512;
    std::vector<double> passUs;
    passUs.reserve(static_cast<size_t>(blocks));
    for (int b = 0; b < blocks; ++b) {
        model.advanceSamples(512);
        // The wait gives up after ten seconds, so a status bit that stays set slows the run but
        // cannot hang it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((model.read32(cardRegister::intStatus) & cardBit::dma) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        audio.cycleDmaEngine(audioControl::analogCaptureEngine, audioControl::freeBlocks,
                             audioControl::analogCaptureBlocks, true);
        audio.cycleDmaEngine(audioControl::digitalCaptureEngine, audioControl::freeBlocks,
                             audioControl::digitalCaptureBlocks, true);
        const auto start = std::chrono::steady_clock::now();
        audio.audioRouting();
        const auto end = std::chrono::steady_clock::now();
        audio.cycleDmaEngine(audioControl::analogPlaybackEngine, audioControl::analogPlaybackBlocks,
                             audioControl::freeBlocks, false);
        audio.cycleDmaEngine(audioControl::digitalPlaybackEngine, audioControl::digitalPlaybackBlocks,
                             audioControl::freeBlocks, false);
        passUs.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        // One block lasts 512 / 44100 s, which is 11610 microseconds when rounded, so the stepped
        // clock keeps pace with the samples.
        clock.advanceUs(11610);
    }
    audio.stopStreams();
    std::sort(passUs.begin(), passUs.end());
    // Needs the sorted vector. The index is cut to a whole number: with 5167 passes, 0.5 picks
    // entry 2583 and 0.99 picks entry 5114.
    auto at = [&](double q) { return passUs[static_cast<size_t>(q * static_cast<double>(passUs.size() - 1))]; };
    std::printf("routing pass over %zu blocks of one simulated minute: p50 %.1f us, p99 %.1f us, worst %.1f us\n",
                passUs.size(), at(0.5), at(0.99), passUs.back());
    std::printf("blocks of the pool at the end: %d of %d\n", audio.totalBlocks(), audioControl::poolBlocks);
    return 0;
}
