// Concealment, mono averaging and synthesis of one frame per output channel.
#include "decoder/interface/outputStage.h"

#include <algorithm>

COutputStage::COutputStage(CCoreIcsInfo& coreIcs, uint8_t fadeOutFrames, uint8_t fadeInFrames,
                           uint8_t muteReleaseFrames)
    : icsRef(coreIcs) {
    for (std::unique_ptr<CConcealment>& c : concealment)
        c = std::make_unique<CConcealment>(fadeOutFrames, fadeInFrames, muteReleaseFrames);
}

void COutputStage::process(float* buffer, CChannelStream* const streams[2], int32_t count) {
    // Saved because the concealment writes its output window sequence into the shared ics; without
    // it channel 1 would start from channel 0's result.
    const int32_t decodedWindowSequence = icsRef.windowSequence.value;
    if (count > 0) {
        // Both channels are filled even for mono, so both concealments have a history when stereo
        // returns.
        for (int32_t c = 0; c < CHANNELS; ++c) storage[c].construct(icsRef, c);
        if (count == 1) {
            storage[1].stream()->copyFrom(*streams[0]);
            storage[0].stream()->copyFrom(*storage[1].stream());
        } else {
            for (int32_t c = 0; c < CHANNELS; ++c) storage[c].stream()->copyFrom(*streams[c]);
        }
    }
    for (int32_t c = 0; c < CHANNELS; ++c) {
        // Each channel's concealment starts from the window sequence as decoded.
        icsRef.windowSequence.value = decodedWindowSequence;
        if (count == 0) {
            current[c] = &concealment[c]->processBadFrame(icsRef, storage[c]);
        } else {
            concealment[c]->processGoodFrame(storage[c], icsRef);
            current[c] = storage[c].stream();
        }
    }
    const int32_t channels = count == 0 ? previousChannels : count;
    // When mono follows stereo, the delayed stereo frame still goes out on two channels, but
    // averaged, so both overlap memories end alike before the output drops to one.
    if (channels == 1) {
        current[0]->averageWith(*current[1]);
        current[1]->copyFrom(*current[0]);
    }
    for (int32_t c = 0; c < previousChannels; ++c) current[c]->synthesise(overlap[c], buffer + c, previousChannels);
    // Mono synthesis updates only the first overlap; the copy lets a following stereo frame
    // continue both channels without a jump.
    if (previousChannels != CHANNELS) std::copy(overlap[0], overlap[0] + CChannelStream::LINES, overlap[1]);
    previousChannels = channels;
}
