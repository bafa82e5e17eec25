// An audio sink: per-channel sample rings that something fills and the audio control
// reads, with a high and a low watermark that start and stop the reading.
#pragma once

#include <cstdint>

#include "rtp/streamRings.h"

namespace audioStreamingSpace {

class CAudioSink {
public:
    CAudioSink(int sampleType, uint32_t ringLength, uint32_t channels);
    virtual ~CAudioSink() = default;
    CAudioSink(const CAudioSink&) = delete;
    CAudioSink& operator=(const CAudioSink&) = delete;

    // Stores the watermarks (in samples) and the nominal rates.
    virtual streamStatus startReceiver(uint32_t highWatermark, uint32_t lowWatermark, double rate1, double rate2);
    virtual streamStatus stopReceiver();

    // While the channel streams: the oldest unread sample and how many follow it without
    // wrapping; else 0. -1 for a channel out of range.
    int32_t getReadBlock(int channel, const int16_t** samples);
    // Consumes up to count of those samples; returns how many.
    int32_t readAudioSamples(int channel, uint32_t count);
    // Samples the channel holds (0 for a channel out of range), for status lines.
    uint32_t fillCount(int channel);

    void setTraceLevel(traceLevel* level) { rings_.setTraceLevel(level); }
    bool started() const { return started_; }

protected:
    streamRings rings_;
    bool started_ = false;
    bool streaming_[maxStreamChannels] = {};

private:
    // Below the low watermark the channel stops streaming, above the high one it starts.
    bool updateStreaming(int channel, const sampleRing& ring);

    uint32_t highWatermark_;
    uint32_t lowWatermark_ = 0;
    double rate1_ = 0.0;
    double rate2_ = 0.0;
};

}  // namespace audioStreamingSpace
