// The card object over one card model in manual time, for the tests of the DSP behind
// the host port.
#pragma once

#include <memory>

#include "capturedOutput.h"
#include "fakeClock.h"
#include "hardware/exporterPciInterface.h"
#include "hardware/sim/simPciKit.h"

struct dspCardRig {
    explicit dspCardRig(const simDspConfig& dsp = {}) : model(withDsp(dsp)), kit({&model}) {
        captureOutput([&] { card = std::make_unique<exporterPciInterface>(kit); });
    }
    ~dspCardRig() {
        captureOutput([&] { card.reset(); });
    }
    static simCardConfig withDsp(const simDspConfig& dsp) {
        simCardConfig config;
        config.dsp = dsp;
        return config;
    }
    fakeClock clock;
    simCard model;
    simPciKit kit;
    std::unique_ptr<exporterPciInterface> card;
};
