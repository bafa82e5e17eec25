// The audio control on a simulated card in manual time: the card model with its sources,
// the card object over the simulated kit, the exporter's configuration at its defaults,
// a recording core input and fault object, and the steps that move the card and the
// main loop on together.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "config/videvi_config.h"
#include "hardware/audioControl.h"
#include "hardware/audioFaultReporter.h"
#include "hardware/exporterPciInterface.h"
#include "hardware/sim/simCard.h"
#include "hardware/sim/simPciKit.h"
#include "steppedClock.h"
#include "timeKeeperPeers.h"

// Keeps the last value of each fault item and counts the status updates.
class recordingAudioFaults final : public audioFaultReporter {
public:
    int setFaultFlag(int32_t itemId, uint8_t active, std::ostream* out = nullptr) override;
    int32_t groupFaultLevel(int32_t, int32_t* changeCount = nullptr) const override;
    void updateHwStatus(const cardAudioStatus& status) override;
    int value(int32_t itemId) const;  // -1 when never set
    int statusUpdates = 0;

private:
    std::map<int32_t, int> values_;
};

// A PCM message as the core received it.
struct receivedPcm {
    uint32_t messageId;
    uint16_t sequence;
    uint32_t blend;
    int32_t volume;
    std::vector<uint32_t> words;    // digital: the stereo words
    std::vector<int16_t> samples;   // analog: the mono samples
};
std::vector<receivedPcm> pcmMessages(const recordingCoreInput& core);

struct audioControlRig {
    // The card with sources and start offsets from the configuration, started.
    explicit audioControlRig(const simCardConfig& config);
    ~audioControlRig();

    // The audio control initialised (onto the recording core when none is given) and its
    // first service pass run: captures on, the settings of the configuration applied. The
    // initialisation's result.
    int start(coreInputPort* coreInput = nullptr, sharedStatusMem* shared = nullptr);

    // The card runs one block period at a time (its interrupts taken), followed by the
    // main loop's service passes of that period, for at least this many samples.
    void run(int64_t samples);
    // One block period and its service passes.
    void step();
    // The host's interrupt controller masking the card's line: the card runs on, and what
    // it raised meanwhile is taken on release.
    void holdInterrupts(bool held);
    // The main loop and the interrupt thread held up together while the card runs this
    // many samples; the loop's pass comes first, before the interrupts are taken.
    void holdUp(int64_t samples);

    // Simulated time between two service passes; by default one pass per block period.
    int64_t passUs = 0;
    // Runs after every service pass.
    std::function<void()> afterPass;
    // The error log the audio control reports through; none by default.
    ErrTrcLog* log = nullptr;

    steppedClock clock;
    simCard model;
    simPciKit kit{{&model}};
    std::unique_ptr<exporterPciInterface> card;
    std::unique_ptr<videvi_config> config = exporterConfig();
    recordingCoreInput core;
    recordingAudioFaults faults;
    traceLevel trace{0};
    audioControl audio;

private:
    // The interrupt thread takes what the card raised before the main loop goes on.
    void takeInterrupts();

    bool interruptsHeld_ = false;
    int64_t startUs_;
    int64_t samples_ = 0;  // card samples run
};
