// The card object as the data link manager sees it: its audio status, with the digital
// capture counter against which the exciter link paces and the capture's starts that
// restart it, and its bypass state.
#pragma once

#include "hardware/exporterPciInterface.h"
#include "links/cardAudioSource.h"

class pciCardAudioSource final : public cardAudioSource {
public:
    explicit pciCardAudioSource(exporterPciInterface& card) : card_(card) {}
    int32_t getAudioStatus(cardAudioStatus* status, uint32_t* sampleCounter, captureStartRecord* counterStart) override {
        *counterStart = {};
        const int result = card_.getAudioStatus(status, counterStart);
        *sampleCounter = status->digitalCaptureCount;
        return result;
    }
    bool isBypassActive() override { return card_.isBypassActive() != 0; }

private:
    exporterPciInterface& card_;
};
