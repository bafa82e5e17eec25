// Audio source rings and the reference of their schedule.
#include "rtp/audioSource.h"

#include <algorithm>
#include <cstdio>

#include "services/clock.h"

namespace audioStreamingSpace {

// Lets a writer fill per-channel rings in two steps: getWriteBlock lends a pointer to free room,
// and writeAudioSamples then commits what was written there. Both work under the ring lock and
// return 0 for a channel whose writable_ flag is off; the constructor turns all flags on, as the
// array has no initializer. startTransmitter sets the reference of the schedule.
CAudioSource::CAudioSource(int sampleType, uint32_t ringLength, uint32_t channels)
    : rings_(sampleType, ringLength, channels) {
    std::fill(std::begin(writable_), std::end(writable_), true);
}

streamStatus CAudioSource::startTransmitter(uint32_t referenceCount) {
    if (rings_.traceAbove(1))
        std::printf("%s\n",
                    "virtual audioStreamingSpace::streamStatus "
                    "audioStreamingSpace::CAudioSource::startTransmitter(unsigned int)");
    // Count and time form one reference and must be set together; started_ is not changed here.
    currentCount_ = referenceCount_ = referenceCount;
    referenceTime_ = activeClock().monotonic();
    return streamOk;
}

streamStatus CAudioSource::stopTransmitter() {
    if (rings_.traceAbove(1))
        std::printf("%s\n",
                    "virtual audioStreamingSpace::streamStatus audioStreamingSpace::CAudioSource::stopTransmitter()");
    started_ = false;
    return streamOk;
}

// The lock is released on return, before the caller writes through the pointer. samples is left
// unset when the result is 0 for an unwritable channel.
int32_t CAudioSource::getWriteBlock(int channel, int16_t** samples) {
    streamLock hold(rings_);
    sampleRing* ring = rings_.ring(channel);
    if (!ring) return streamFailed;
    if (!writable_[channel]) return 0;
    *samples = ring->samples.data() + ring->writeIndex;
    return static_cast<int32_t>(ring->contiguousWritable());
}

int32_t CAudioSource::writeAudioSamples(int channel, uint32_t count) {
    streamLock hold(rings_);
    sampleRing* ring = rings_.ring(channel);
    if (!ring) return streamFailed;
    if (!writable_[channel]) return 0;
    // A count beyond the unwrapped room is cut down, so the caller must go by the returned number.
    const uint32_t committed = std::min(count, ring->contiguousWritable());
    ring->commit(committed);
    return static_cast<int32_t>(committed);
}

}  // namespace audioStreamingSpace
