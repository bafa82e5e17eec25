// The RTP transmitter: a thread that empties the source's left and right rings into
// 1036-byte RTP packets sent over UDP, 44100 frames a second of the monotonic clock,
// one second behind its reference.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtp/audioSource.h"
#include "rtp/rtpPacket.h"
#include "osAbstraction/osaSocket.h"
#include "osAbstraction/osaThread.h"
#include "services/wakeSignal.h"

namespace audioStreamingSpace {

class CRtpSource : public CAudioSource {
public:
    CRtpSource(int sampleType, uint32_t ringLength, uint32_t channels);
    // A stream still running is stopped first, so no thread outlives the object.
    ~CRtpSource() override;

    using CAudioSource::startTransmitter;
    // Sets the destination, clears the rings and starts the transmit thread; 0, or -1
    // when the thread cannot start. A second start is ignored.
    streamStatus startTransmitter(const char* destination, uint16_t port, uint32_t referenceCount);
    // Stops and joins the thread and closes the socket.
    streamStatus stopTransmitter() override;

    // Re-targets the stream to "a.b.c.d" and the port; the next packet restarts the
    // sequence and timestamp with the marker set. 0.0.0.0 opens no socket: the rings
    // still drain on schedule. -1 (and no socket) for a text that is not an address.
    streamStatus setDestination(const char* destination, uint16_t port);

    // The console's status lines; returns their length as snprintf does.
    int printTransmitterStatus(char* buffer, size_t size);

private:
    static void* txThreadEntry(void* self);
    void txThreadLoop();
    void buildPacket(sampleRing& left, sampleRing& right);
    void sendPacket();
    // Waits, with the rings unlocked, for a packet's time or a stop.
    void sleepUnlocked(int64_t microseconds);
    // Starved: waits, with the rings unlocked, for samples to be written or a stop.
    void waitForSamplesUnlocked();

    bool stop_ = false;
    wakeSignal stopWake_;  // given at stop: the first packet's time is a second away
    threadObject thread_;
    sockObject socket_;
    uint8_t packet_[rtpPacketSize] = {};
    bool markerPending_ = false;
    uint16_t sequence_ = 0;
    uint32_t timestamp_ = 0;
    int64_t latencyUs_ = 1000000;
};

}  // namespace audioStreamingSpace
