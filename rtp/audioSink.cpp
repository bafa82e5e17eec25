// Audio sink rings with their watermarks.
#include "rtp/audioSink.h"

#include <algorithm>
#include <cstdio>

namespace audioStreamingSpace {

// Hands buffered samples to a reader in two steps: getReadBlock lends a pointer into the ring, and
// readAudioSamples then consumes what was used. Both take the ring lock and ask updateStreaming
// first, so a channel delivers nothing until its fill has passed the high watermark. That mark
// starts at the ring length and is replaced by startReceiver.
CAudioSink::CAudioSink(int sampleType, uint32_t ringLength, uint32_t channels)
    : rings_(sampleType, ringLength, channels), highWatermark_(ringLength) {}

streamStatus CAudioSink::startReceiver(uint32_t highWatermark, uint32_t lowWatermark, double rate1, double rate2) {
    if (rings_.traceAbove(1))
        std::printf("%s\n",
                    "virtual audioStreamingSpace::streamStatus "
                    "audioStreamingSpace::CAudioSink::startReceiver(unsigned int, unsigned int, double, double)");
    highWatermark_ = highWatermark;
    lowWatermark_ = lowWatermark;
    rate1_ = rate1;
    rate2_ = rate2;
    return streamOk;
}

// Clears started_ only; the ring contents and the streaming state of the channels stay as they
// are.
streamStatus CAudioSink::stopReceiver() {
    if (rings_.traceAbove(1))
        std::printf("%s\n", "virtual audioStreamingSpace::streamStatus audioStreamingSpace::CAudioSink::stopReceiver()");
    started_ = false;
    return streamOk;
}

// Between the marks the previous state holds. With marks 100 and 400 a channel starts at 401,
// keeps going down to 100 and stops at 99. Call it under the lock and with a channel already
// checked, since it indexes streaming_ directly.
bool CAudioSink::updateStreaming(int channel, const sampleRing& ring) {
    bool& streaming = streaming_[channel];
    if (ring.fill < lowWatermark_) streaming = false;
    if (ring.fill > highWatermark_) streaming = true;
    return streaming;
}

// The lock ends with the call, while the pointer is used afterwards. samples is written only when
// the channel streams.
int32_t CAudioSink::getReadBlock(int channel, const int16_t** samples) {
    streamLock hold(rings_);
    sampleRing* ring = rings_.ring(channel);
    if (!ring) return streamFailed;
    if (!updateStreaming(channel, *ring)) return 0;
    *samples = ring->samples.data() + ring->readIndex;
    return static_cast<int32_t>(ring->contiguousReadable());
}

int32_t CAudioSink::readAudioSamples(int channel, uint32_t count) {
    streamLock hold(rings_);
    sampleRing* ring = rings_.ring(channel);
    if (!ring) return streamFailed;
    if (!updateStreaming(channel, *ring)) return 0;
    const uint32_t taken = std::min(count, ring->contiguousReadable());
    if (taken == 0) return 0;
    ring->consume(taken);
    if (rings_.traceAbove(0)) std::printf("readAudioSamples(%d)\n", static_cast<int>(count));
    return static_cast<int32_t>(taken);
}

uint32_t CAudioSink::fillCount(int channel) {
    streamLock hold(rings_);
    const sampleRing* ring = rings_.ring(channel);
    return ring ? ring->fill : 0;
}

}  // namespace audioStreamingSpace
