// The per-channel sample rings that an RTP stream shares with the audio control, with
// the stream's lock and trace level: the common part of the audio sinks and sources.
#pragma once

#include <cstdint>
#include <vector>

#include "osAbstraction/osaMutex.h"
#include "osAbstraction/traceLevel.h"

namespace audioStreamingSpace {

using streamStatus = int32_t;
constexpr streamStatus streamOk = 0;
constexpr streamStatus streamFailed = -1;

constexpr uint32_t maxStreamChannels = 8;

// One channel: 16-bit samples, read and write indices and the number of samples held.
struct sampleRing {
    std::vector<int16_t> samples;
    uint32_t readIndex = 0;
    uint32_t writeIndex = 0;
    uint32_t fill = 0;

    uint32_t length() const { return static_cast<uint32_t>(samples.size()); }
    void clear() { readIndex = writeIndex = fill = 0; }
    // Samples readable from the read index without wrapping.
    uint32_t contiguousReadable() const;
    // Free samples from the write index without wrapping; never more than the free room,
    // so a full ring is never written over.
    uint32_t contiguousWritable() const;
    void consume(uint32_t count);
    void commit(uint32_t count);
    void push(int16_t sample);
    int16_t pop();
};

class streamRings {
public:
    // Sample types 1 and 2 both mean 16-bit samples; another type leaves the stream
    // without rings. More than eight channels are cut to eight.
    streamRings(int sampleType, uint32_t ringLength, uint32_t channels);
    ~streamRings();
    streamRings(const streamRings&) = delete;
    streamRings& operator=(const streamRings&) = delete;

    // Streams driven by a thread lock; a bare ring set locks nothing.
    void createMutex();
    void lock();
    void unlock();

    // The channel's ring, or null for a channel out of range.
    sampleRing* ring(int channel);
    void clearAll();

    void setTraceLevel(traceLevel* level) { trace_ = level; }
    bool traceAbove(int threshold) const { return traceOn(trace_, threshold); }

    uint32_t ringLength() const { return ringLength_; }
    uint32_t channelCount() const { return channelCount_; }

private:
    traceLevel off_{0};
    traceLevel* trace_ = &off_;
    mutexObject mutex_;
    bool locking_ = false;
    int sampleType_;
    uint32_t ringLength_;
    uint32_t channelCount_;
    sampleRing rings_[maxStreamChannels];
};

// Holds the stream's lock for a scope.
class streamLock {
public:
    explicit streamLock(streamRings& rings) : rings_(rings) { rings_.lock(); }
    ~streamLock() { rings_.unlock(); }
    streamLock(const streamLock&) = delete;
    streamLock& operator=(const streamLock&) = delete;

private:
    streamRings& rings_;
};

}  // namespace audioStreamingSpace
