// The RTP receiver: a UDP socket and a thread that fill the sink's left and right rings
// from 1036-byte RTP packets, for the monitor output.
#pragma once

#include <cstdint>

#include "rtp/audioSink.h"
#include "rtp/rtpPacket.h"
#include "osAbstraction/osaSocket.h"
#include "osAbstraction/osaThread.h"

namespace audioStreamingSpace {

class CRtpSink : public CAudioSink {
public:
    CRtpSink(int sampleType, uint32_t ringLength, uint32_t channels);
    // A stream still running is stopped first, so no thread outlives the object.
    ~CRtpSink() override;

    using CAudioSink::startReceiver;
    // Clears the rings and starts the receive thread on the UDP port; 0, or -1 when the
    // thread cannot start. A second start is ignored.
    streamStatus startReceiver(uint16_t port, uint32_t highWatermark, uint32_t lowWatermark, double rate1,
                               double rate2);
    // Stops and joins the thread and closes the socket.
    streamStatus stopReceiver() override;

private:
    static void* rxThreadEntry(void* self);
    void rxThreadLoop();
    // Appends the packet's frames while both rings have room; on a full ring reports it
    // and drops the rest of the packet and whatever the socket has queued.
    void takePacket();
    void reportFullRing(int channel);
    // Lets go of the mutex for the time of the sleep.
    void sleepUnlocked(int64_t microseconds);

    bool stop_ = false;
    threadObject thread_;
    sockObject socket_;
    uint8_t packet_[rtpPacketSize] = {};
};

}  // namespace audioStreamingSpace
