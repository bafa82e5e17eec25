// An audio source: per-channel sample rings that the audio control fills and something
// empties on a schedule counted in samples from a reference count and time.
#pragma once

#include <cstdint>
#include <ctime>

#include "rtp/streamRings.h"

namespace audioStreamingSpace {

class CAudioSource {
public:
    CAudioSource(int sampleType, uint32_t ringLength, uint32_t channels);
    virtual ~CAudioSource() = default;
    CAudioSource(const CAudioSource&) = delete;
    CAudioSource& operator=(const CAudioSource&) = delete;

    // Sets the current and reference sample counts to the count and the reference time
    // to now.
    virtual streamStatus startTransmitter(uint32_t referenceCount);
    virtual streamStatus stopTransmitter();

    // While the channel is writable: the write position and the free room that follows it
    // without wrapping. -1 for a channel out of range.
    int32_t getWriteBlock(int channel, int16_t** samples);
    // Commits up to count samples written there; returns how many.
    int32_t writeAudioSamples(int channel, uint32_t count);

    void setTraceLevel(traceLevel* level) { rings_.setTraceLevel(level); }
    bool started() const { return started_; }

protected:
    streamRings rings_;
    bool started_ = false;
    bool writable_[maxStreamChannels];
    uint32_t currentCount_ = 0;    // C: samples sent since the reference
    uint32_t referenceCount_ = 0;  // R
    timespec referenceTime_{};     // T0, monotonic
};

}  // namespace audioStreamingSpace
