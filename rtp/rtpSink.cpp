// RTP reception into the sink's rings on a thread of its own.
#include "rtp/rtpSink.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "services/clock.h"
#include "services/errTrcLog.h"

namespace audioStreamingSpace {

namespace {

// Receives RTP audio over UDP and unpacks it into the left and right rings. Each pass of the
// thread peeks at one datagram, checks its sender and size, reads it into packet_, checks header
// and SSRC, and only then hands it to takePacket. The thread holds the rings' lock except while it
// sleeps or waits, and those are the moments when a stop or another user of the lock gets in.
// Refusals and full rings are counted one by one but logged as episodes.
constexpr const char* rxLoopName = "void audioStreamingSpace::CRtpSink::rxThreadLoop()";
constexpr int64_t idleSleepUs = 2000;
constexpr int64_t reopenSleepUs = 1000000;
// After this long without a packet taken the stream may come back under another SSRC.
constexpr int64_t ssrcLockUs = 1000000;

}  // namespace

CRtpSink::CRtpSink(int sampleType, uint32_t ringLength, uint32_t channels)
    : CAudioSink(sampleType, ringLength, channels),
      refusals_("RTP datagrams refused", faultEpisode::quietPeriodSeconds),
      fullRing_("RTP receive ring full, audio dropped", faultEpisode::quietPeriodSeconds) {
    // Without the mutex, lock and unlock do nothing, and here the rings are shared with the
    // receive thread.
    rings_.createMutex();
}

CRtpSink::~CRtpSink() {
    // The qualified call names this class's own stop, because virtual dispatch no longer reaches
    // derived classes in a destructor.
    if (started_) CRtpSink::stopReceiver();
}

streamStatus CRtpSink::startReceiver(uint16_t port, uint32_t highWatermark, uint32_t lowWatermark, double rate1,
                                     double rate2) {
    if (rings_.traceAbove(1))
        std::printf("%s\n",
                    "audioStreamingSpace::streamStatus audioStreamingSpace::CRtpSink::startReceiver(short unsigned "
                    "int, unsigned int, unsigned int, double, double)");
    if (started_) {
        std::printf("RTP receive has already been started ... ignoring\n");
        return streamOk;
    }
    CAudioSink::startReceiver(highWatermark, lowWatermark, rate1, rate2);
    // Held until return: the new thread blocks on this lock at the top of its loop, so it sees the
    // socket, the flags and started_ fully set.
    streamLock hold(rings_);
    if (socket_.isOpen) osaSockClose(&socket_);
    rings_.clearAll();
    for (bool& s : streaming_) s = false;
    // Lets the first valid packet of the new run set the SSRC, whatever the previous run was
    // locked to.
    ssrcLocked_ = false;
    socket_ = sockObject{};
    socket_.type = OSA_UDP_RECEIVE;
    socket_.localPort = port;
    // Must come before the thread starts, because a flag left from an earlier stop would end the
    // loop at once.
    stop_ = false;
    thread_ = threadObject{};
    thread_.threadFunc = rxThreadEntry;
    thread_.arg = this;
    thread_.name = "rtpRxThread";
    if (startThreadWaitingOn(&thread_, {&stopWake_}) != OSA_OK) {
        reportErrorIn("CRtpSink", "startReceiver", __LINE__, "Unable to start RTP receive thread: %s\n",
                      strerror(errno));
        started_ = false;
        return streamFailed;
    }
    started_ = true;
    return streamOk;
}

streamStatus CRtpSink::stopReceiver() {
    if (rings_.traceAbove(1))
        std::printf("%s\n", "virtual audioStreamingSpace::streamStatus audioStreamingSpace::CRtpSink::stopReceiver()");
    {
        // The scope ends before the join. The thread needs this lock to come out of its wait and
        // see stop_, so holding it across osaDeleteThread would deadlock.
        streamLock hold(rings_);
        stop_ = true;
    }
    stopWake_.notify();
    osaDeleteThread(&thread_);
    // Closed only once the thread is gone, since the loop uses the socket on every pass.
    osaSockClose(&socket_);
    return CAudioSink::stopReceiver();
}

void* CRtpSink::rxThreadEntry(void* self) {
    static_cast<CRtpSink*>(self)->rxThreadLoop();
    return nullptr;
}

// The caller must hold the lock. Shared state can change during the sleep, so the loop tests stop_
// again afterwards.
void CRtpSink::sleepUnlocked(int64_t microseconds) {
    rings_.unlock();
    activeClock().sleepUs(microseconds);
    rings_.lock();
}

void CRtpSink::waitForDatagramUnlocked() {
    int descriptors[osaReadDescriptorCount];
    // Copied while the lock is still held, so the wait itself does not touch socket_.
    osaSockReadDescriptors(&socket_, descriptors);
    rings_.unlock();
    // An open episode ends when its quiet time is up, not at the next datagram.
    activeClock().waitForWork(stopWake_, usUntilFirstQuiet({&refusals_, &fullRing_}), idleSleepUs, descriptors,
                              osaReadDescriptorCount);
    rings_.lock();
}

void CRtpSink::expireEpisodes() {
    refusals_.expire();
    fullRing_.expire();
}

void CRtpSink::rxThreadLoop() {
    streamLock hold(rings_);
    if (rings_.traceAbove(1)) std::printf("%s start\n", rxLoopName);
    while (!stop_) {
        if (!socket_.isOpen) {
            if (osaSockOpen(&socket_) != OSA_OK) {
                std::printf("Unable to open RTP receive socket\n");
                sleepUnlocked(reopenSleepUs);
            } else {
                sleepUnlocked(idleSleepUs);
            }
            continue;
        }
        // One datagram at a time: a datagram of another size goes whole, so that it never
        // shifts the frames of the packets after it.
        expireEpisodes();
        // Only looks at the datagram, so sender and size can be judged before anything is copied
        // into packet_. Zero and negative results both lead to the wait.
        const int32_t waiting = osaSockPeek(&socket_);
        if (waiting <= 0) {
            waitForDatagramUnlocked();
            continue;
        }
        sockaddr_in from{};
        osaSockDatagramSender(&socket_, &from);
        if (!senders_.admits(from.sin_addr.s_addr)) {
            refuse(from, "sender not on the unit's networks");
            osaSockRxFlush(&socket_);
            continue;
        }
        if (rings_.traceAbove(0)) std::printf("Received RTP packet (%d bytes)", static_cast<int>(waiting));
        if (static_cast<size_t>(waiting) != rtpPacketSize) {
            char why[64];
            std::snprintf(why, sizeof why, "partial RTP packet received (%d/%d Bytes)", static_cast<int>(waiting),
                          static_cast<int>(rtpPacketSize));
            refuse(from, why);
            osaSockRxFlush(&socket_);
            continue;
        }
        osaSockRead(&socket_, packet_, static_cast<int32_t>(rtpPacketSize));
        // The header can be checked only now, because admits works on the bytes in packet_.
        if (admits(from)) takePacket();
    }
    if (rings_.traceAbove(1)) std::printf("%s exit\n", rxLoopName);
}

bool CRtpSink::admits(const sockaddr_in& from) {
    if (!rtpHeaderIsStreams(packet_)) {
        refuse(from, "not an RTP version 2 packet of payload type 10");
        return false;
    }
    const int64_t now = monotonicUs();
    // Another SSRC is refused until a full second has passed since the last admitted packet. With
    // the last one at 5.0 s, a new SSRC at 5.4 s is refused and at 6.0 s takes over the lock.
    // Refused packets leave lastTakenUs_ alone, so they cannot prolong the wait.
    if (ssrcLocked_ && rtpSsrc(packet_) != ssrc_ && now - lastTakenUs_ < ssrcLockUs) {
        refuse(from, "SSRC of another stream");
        return false;
    }
    ssrcLocked_ = true;
    ssrc_ = rtpSsrc(packet_);
    lastTakenUs_ = now;
    return true;
}

void CRtpSink::refuse(const sockaddr_in& from, const char* why) {
    ++refused_;
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
    // Room for the longest case: 15 characters of address, 8 for the port and punctuation, and 63
    // from the caller's why buffer make 86 plus the terminator, within 96.
    char detail[INET_ADDRSTRLEN + 80];
    std::snprintf(detail, sizeof detail, "%s:%u, %s", host, static_cast<unsigned>(ntohs(from.sin_port)), why);
    refusals_.occurred(detail);
}

void CRtpSink::takePacket() {
    sampleRing* left = rings_.ring(0);
    sampleRing* right = rings_.ring(1);
    // Either ring is null when the sink has fewer than two channels. The packet is then dropped
    // without being counted as a full ring.
    if (!left || !right) return;
    if (takeRtpDatagram(packet_, rtpPacketSize, *left, *right) != rtpIntake::ringFull) return;
    // Flushed before it is counted: whoever sees the count sees the queue it dropped gone.
    osaSockFlush(&socket_);
    // Names the channel that lacked room. Left is tested first, so channel 0 is reported when both
    // are full.
    countFullRing(rtpRingHasRoom(*left) ? 1 : 0);
}

// One episode however long it lasts: a sender faster than the play rate fills the ring
// again with every packet, and a line for each would flood the console or the log.
void CRtpSink::countFullRing(int channel) {
    ++fullRingDrops_;
    // Dereferenced without a test because takePacket has already found both rings.
    const sampleRing& left = *rings_.ring(0);
    const sampleRing& right = *rings_.ring(1);
    char detail[200];
    std::snprintf(detail, sizeof detail,
                  "channel %d; streaming, fill, write and read index of %u samples: left %d %u %u %u, right %d %u %u %u",
                  channel, static_cast<unsigned>(rings_.ringLength()), streaming_[0] ? 1 : 0,
                  static_cast<unsigned>(left.fill), static_cast<unsigned>(left.writeIndex),
                  static_cast<unsigned>(left.readIndex), streaming_[1] ? 1 : 0, static_cast<unsigned>(right.fill),
                  static_cast<unsigned>(right.writeIndex), static_cast<unsigned>(right.readIndex));
    fullRing_.occurred(detail);
}

}  // namespace audioStreamingSpace
