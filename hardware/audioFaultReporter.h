// What the audio control needs of the exporter's fault object: fault items by number,
// and the audio group's faults taken from the card's audio status.
#pragma once

#include "hardware/audioStatusRecord.h"
#include "services/faultReporter.h"

class audioFaultReporter : public faultReporter {
public:
    virtual void updateHwStatus(const cardAudioStatus& status) = 0;
};
