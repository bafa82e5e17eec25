// The engine's output stage: per output channel the concealment and the synthesis
// filterbank with its overlap memory. A mono frame feeds both channels alike, and the
// channel count of a frame reaches the output one frame late, with the concealment's delay.
#pragma once

#include "decoder/core/channelStream.h"
#include "decoder/interface/concealment.h"
#include "decoder/core/icsInfo.h"
#include "decoder/interface/streamStorage.h"

#include <cstdint>
#include <memory>

class COutputStage {
public:
    // The concealment checks its parameters and throws CConcealment::EInvalidParams.
    COutputStage(CCoreIcsInfo& coreIcs, uint8_t fadeOutFrames, uint8_t fadeInFrames, uint8_t muteReleaseFrames);

    // streams holds count (0..2) finished channel streams, none for a lost frame. Writes
    // 1024 core-rate samples per channel of the previous frame's channel count into buffer,
    // interleaved.
    void process(float* buffer, CChannelStream* const streams[2], int32_t count);

    CConcealment::State concealmentState() const { return concealment[0]->state(); }

private:
    static constexpr int32_t CHANNELS = 2;

    CCoreIcsInfo& icsRef;
    float overlap[CHANNELS][CChannelStream::LINES] = {};
    std::unique_ptr<CConcealment> concealment[CHANNELS];
    CChannelStream* current[CHANNELS] = {};
    CStreamStorage storage[CHANNELS];
    int32_t previousChannels = 1;
};
