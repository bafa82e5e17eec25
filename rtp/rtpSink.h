// The RTP receiver: a UDP socket and a thread that fill the sink's left and right rings
// from 1036-byte RTP packets, for the monitor output.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

#include "rtp/audioSink.h"
#include "rtp/rtpPacket.h"
#include "osAbstraction/osaSocket.h"
#include "osAbstraction/osaThread.h"
#include "osAbstraction/senderFilter.h"
#include "services/faultEpisode.h"
#include "services/wakeSignal.h"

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

    // Datagrams refused: from a sender beyond loopback and the unit's own networks, of
    // another size than the stream's packets, or with a header not the stream's (version,
    // payload type, or an SSRC other than the one the stream locked to). Each episode of
    // refusals is one line in the error log when it starts and one when it has been quiet.
    uint32_t refusedDatagrams() const { return refused_; }
    // Packets that met a full ring and were dropped with what the socket had queued. A
    // sender faster than the play rate meets it packet after packet: each episode is one
    // line in the error log when it starts (with both rings' state) and one with its count
    // when it has been quiet.
    uint32_t fullRingDrops() const { return fullRingDrops_; }

private:
    static void* rxThreadEntry(void* self);
    void rxThreadLoop();
    // Appends the packet's frames while both rings have room; on a full ring counts it
    // and drops the rest of the packet and whatever the socket has queued.
    void takePacket();
    void countFullRing(int channel);
    // Ends the episodes that have been quiet long enough.
    void expireEpisodes();
    // Checks the datagram in packet_ from the sender: false when it is refused.
    bool admits(const sockaddr_in& from);
    void refuse(const sockaddr_in& from, const char* why);
    // Lets go of the mutex for the time of the sleep.
    void sleepUnlocked(int64_t microseconds);
    // Nothing waiting: waits, with the rings unlocked, for a datagram or a stop.
    void waitForDatagramUnlocked();

    bool stop_ = false;
    wakeSignal stopWake_;  // given at stop, so a thread waiting for a datagram ends
    threadObject thread_;
    sockObject socket_;
    uint8_t packet_[rtpPacketSize] = {};
    senderFilter senders_;
    faultEpisode refusals_;
    std::atomic<uint32_t> refused_{0};
    faultEpisode fullRing_;
    std::atomic<uint32_t> fullRingDrops_{0};
    bool ssrcLocked_ = false;
    uint32_t ssrc_ = 0;
    int64_t lastTakenUs_ = 0;
};

}  // namespace audioStreamingSpace
