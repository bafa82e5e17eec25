// Sample rings of the RTP streams.
#include "rtp/streamRings.h"

#include <algorithm>
#include <cstdio>

namespace audioStreamingSpace {

// Keeps 16-bit samples in one ring per channel, with the lock an RTP stream shares. Bulk users ask
// for a contiguous run, copy, and then call consume or commit; push and pop do the same for one
// sample. The explicit fill tells a full ring from an empty one when the indices are equal. None
// of these steps checks room or locks, so callers do both.
uint32_t sampleRing::contiguousReadable() const {
    if (samples.empty()) return 0;
    return std::min(fill, length() - readIndex);
}

uint32_t sampleRing::contiguousWritable() const {
    if (samples.empty()) return 0;
    const uint32_t free = length() - fill;
    // With length 8, read index 5 and write index 2, three samples are free, but the run stops one
    // short of the read index and gives 2.
    const uint32_t toBoundary = writeIndex < readIndex ? readIndex - writeIndex - 1 : length() - writeIndex;
    return std::min(free, toBoundary);
}

void sampleRing::consume(uint32_t count) {
    // The count must not exceed fill, and the ring must have a length, or the modulo divides by
    // zero.
    readIndex = (readIndex + count) % length();
    fill -= count;
}

void sampleRing::commit(uint32_t count) {
    writeIndex = (writeIndex + count) % length();
    fill += count;
}

void sampleRing::push(int16_t sample) {
    samples[writeIndex] = sample;
    commit(1);
}

int16_t sampleRing::pop() {
    const int16_t sample = samples[readIndex];
    consume(1);
    return sample;
}

streamRings::streamRings(int sampleType, uint32_t ringLength, uint32_t channels)
    : sampleType_(sampleType), ringLength_(ringLength), channelCount_(std::min(channels, maxStreamChannels)) {
    if (sampleType_ != 1 && sampleType_ != 2) {
        std::printf("unknown sample type of (%d)\n", sampleType_);
        sampleType_ = 0;
        return;
    }
    for (uint32_t c = 0; c < channelCount_; ++c) rings_[c].samples.assign(ringLength_, 0);
}

streamRings::~streamRings() {
    if (locking_) osaDeleteMutex(&mutex_);
}

void streamRings::createMutex() {
    const osaStatus status = osaCreateMutex(&mutex_);
    locking_ = status == OSA_OK;
    if (!locking_) std::printf("Unable to create the RTP stream mutex (%d)\n", static_cast<int>(status));
}

void streamRings::lock() {
    if (locking_) osaMutexLock(&mutex_);
}

void streamRings::unlock() {
    if (locking_) osaMutexUnlock(&mutex_);
}

sampleRing* streamRings::ring(int channel) {
    if (channel < 0 || static_cast<uint32_t>(channel) >= channelCount_) return nullptr;
    return &rings_[channel];
}

void streamRings::clearAll() {
    for (sampleRing& r : rings_) r.clear();
}

}  // namespace audioStreamingSpace
