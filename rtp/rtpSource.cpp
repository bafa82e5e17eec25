// RTP transmission from the source's rings on a paced thread of its own.
#include "rtp/rtpSource.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "osAbstraction/byteOrder.h"
#include "services/clock.h"
#include "services/errTrcLog.h"
#include "services/wakeSignal.h"

namespace audioStreamingSpace {

namespace {

// Sends the audio in the left and right rings as RTP packets over UDP, paced by the monotonic
// clock. Each pass of the thread works out when the next packet is due, sleeps until then, waits
// if either ring is short, and then builds and sends one packet. currentCount_ ties the steps
// together: building a packet advances it, and the next deadline is computed from it. The thread
// holds the rings' lock except in its two waits, so a new destination never swaps the socket in
// the middle of a send.
constexpr const char* txLoopName = "void audioStreamingSpace::CRtpSource::txThreadLoop()";
constexpr double sampleRate = 44100.0;
// Behind schedule, one pass in this many yields for a microsecond.
constexpr uint32_t lateYieldPeriod = 21;
// While a ring holds less than a packet the thread waits this long between looks, with
// the lock released, so that the audio control can fill the rings meanwhile.
constexpr int64_t starvedSleepUs = 1000;

// With microsOf this splits a time for printing as seconds and six digits: 12345678 gives 12 and
// 345678.
unsigned secondsOf(int64_t us) { return static_cast<unsigned>(us / 1000000); }
unsigned microsOf(int64_t us) { return static_cast<unsigned>(us % 1000000); }

// "%u.%u.%u.%u" with every number an octet.
bool parseAddress(const char* text, uint8_t octets[4]) {
    unsigned value[4] = {};
    if (!text || std::sscanf(text, "%u.%u.%u.%u", &value[0], &value[1], &value[2], &value[3]) < 4) return false;
    for (int i = 0; i < 4; ++i) {
        // Octets before the bad one are already stored by then, so the output counts only when the
        // result is true.
        if (value[i] > 255) return false;
        octets[i] = static_cast<uint8_t>(value[i]);
    }
    return true;
}

}  // namespace

CRtpSource::CRtpSource(int sampleType, uint32_t ringLength, uint32_t channels)
    : CAudioSource(sampleType, ringLength, channels) {
    rings_.createMutex();
}

CRtpSource::~CRtpSource() {
    if (started_) CRtpSource::stopTransmitter();
    // Needed even when nothing was started, because setDestination can open the socket on its own.
    osaSockClose(&socket_);
}

streamStatus CRtpSource::startTransmitter(const char* destination, uint16_t port, uint32_t referenceCount) {
    if (rings_.traceAbove(1))
        std::printf("%s\n",
                    "audioStreamingSpace::streamStatus audioStreamingSpace::CRtpSource::startTransmitter(char*, short "
                    "unsigned int, unsigned int)");
    if (started_) {
        std::printf("RTP transmission has already been started ... ignoring\n");
        return streamOk;
    }
    CAudioSource::startTransmitter(referenceCount);
    // Takes the lock itself, so it is called before this method takes it. It also sets
    // markerPending_, which makes the first packet of the run restart the numbering.
    setDestination(destination, port);
    streamLock hold(rings_);
    rings_.clearAll();
    for (bool& w : writable_) w = true;
    stop_ = false;
    thread_ = threadObject{};
    thread_.threadFunc = txThreadEntry;
    thread_.arg = this;
    thread_.name = "rtpTxThread";
    if (startThreadWaitingOn(&thread_, {&stopWake_, &samplesWritten_}) != OSA_OK) {
        reportErrorIn("CRtpSource", "startTransmitter", __LINE__, "Unable to start RTP transmit thread: %s\n",
                      strerror(errno));
        started_ = false;
        return streamFailed;
    }
    started_ = true;
    return streamOk;
}

streamStatus CRtpSource::stopTransmitter() {
    if (rings_.traceAbove(1))
        std::printf("%s\n",
                    "virtual audioStreamingSpace::streamStatus audioStreamingSpace::CRtpSource::stopTransmitter()");
    {
        // Released before the join, because the thread must get the lock back to leave its wait
        // and see stop_.
        streamLock hold(rings_);
        stop_ = true;
    }
    // The thread may be in either of its waits: sleepUnlocked listens to stopWake_,
    // waitForSamplesUnlocked to samplesWritten_. Both are signalled so that a stop ends whichever
    // it is in.
    stopWake_.notify();
    samplesWritten_.notify();
    osaDeleteThread(&thread_);
    osaSockClose(&socket_);
    return CAudioSource::stopTransmitter();
}

streamStatus CRtpSource::setDestination(const char* destination, uint16_t port) {
    streamLock hold(rings_);
    std::printf("Setting new destination for RTP socket (%s:%u).\n", destination ? destination : "",
                static_cast<unsigned>(port));
    // Closed before the object is reset, or the open descriptor would be lost.
    osaSockClose(&socket_);
    socket_ = sockObject{};
    uint8_t octets[4] = {};
    if (!parseAddress(destination, octets)) {
        std::printf("Unable to start resolve destination of %s\n", destination ? destination : "");
        return streamFailed;
    }
    socket_.type = OSA_UDP_TRANSMIT;
    std::memcpy(socket_.ipAddr, octets, sizeof octets);
    socket_.remotePort = port;
    socket_.broadcast = 1;
    // The OR is zero only for 0.0.0.0. The socket then stays closed and sendPacket returns early,
    // while buildPacket still empties the rings.
    if ((octets[0] | octets[1] | octets[2] | octets[3]) != 0 && osaSockOpen(&socket_) != OSA_OK)
        std::printf("Unable to open RTP socket for TX\n");
    markerPending_ = true;
    return streamOk;
}

int CRtpSource::printTransmitterStatus(char* buffer, size_t size) {
    // Read under the lock: the thread moves these counters.
    streamLock hold(rings_);
    const int64_t now = monotonicUs();
    const int64_t reference = toMicroseconds(referenceTime_);
    const sampleRing* left = rings_.ring(0);
    const sampleRing* right = rings_.ring(1);
    return std::snprintf(buffer, size,
                         "RTP Transmitter Status:\n"
                         "  Reference:              %9u @ %9u.%06u\n"
                         "  Current:                %9u @ %9u.%06u\n"
                         "  Buffer:                 %u %u\n",
                         referenceCount_, secondsOf(reference), microsOf(reference), currentCount_, secondsOf(now),
                         microsOf(now), left ? left->fill : 0, right ? right->fill : 0);
}

void* CRtpSource::txThreadEntry(void* self) {
    static_cast<CRtpSource*>(self)->txThreadLoop();
    return nullptr;
}

// The caller must hold the lock. Waiting on stopWake_ rather than plainly sleeping lets a stop cut
// the time short.
void CRtpSource::sleepUnlocked(int64_t microseconds) {
    rings_.unlock();
    activeClock().waitForWork(stopWake_, microseconds, microseconds);
    rings_.lock();
}

void CRtpSource::waitForSamplesUnlocked() {
    rings_.unlock();
    activeClock().waitForWork(samplesWritten_, -1, starvedSleepUs);
    rings_.lock();
}

void CRtpSource::txThreadLoop() {
    streamLock hold(rings_);
    if (rings_.traceAbove(1)) std::printf("%s start\n", txLoopName);
    uint32_t latePasses = 0;
    while (!stop_) {
        const int64_t reference = toMicroseconds(referenceTime_);
        // The unsigned difference stays right when the counter wraps: a reference of 4294967290
        // and a current count of 5 give 11 frames.
        const double sent = static_cast<double>(static_cast<uint32_t>(currentCount_ - referenceCount_));
        // Computed from the total sent since the reference, not from the previous packet, so
        // rounding and late wake-ups do not add up. After 441 frames the next packet is due 10 ms
        // after the reference plus latency.
        const double deadlineUs = static_cast<double>(reference + latencyUs_) + sent * 1000000.0 / sampleRate;
        const int64_t deadline = static_cast<int64_t>(deadlineUs);
        const int64_t now = monotonicUs();
        const int64_t sleep = deadline - now;
        if (rings_.traceAbove(0))
            std::printf("Ref: %06u.%06u->%06u.%06u now: %06u.%06u (sleep %" PRId64 ")\n", secondsOf(reference),
                        microsOf(reference), secondsOf(deadline), microsOf(deadline), secondsOf(now), microsOf(now),
                        sleep);
        if (sleep > 0) {
            sleepUnlocked(sleep);
        } else if (++latePasses % lateYieldPeriod == 0) {
            sleepUnlocked(1);
        }
        // A stop may have come while the lock was released, and no further packet should go out
        // after it.
        if (stop_) break;
        sampleRing* left = rings_.ring(0);
        sampleRing* right = rings_.ring(1);
        // Both rings must hold a whole packet, because buildPacket pops without checking and an
        // empty ring's fill would wrap below zero.
        if (!left || !right || left->fill < rtpFramesPerPacket || right->fill < rtpFramesPerPacket) {
            waitForSamplesUnlocked();
            // The frame count has not moved, so the deadline stays where it was. Once samples
            // arrive, overdue packets go out without sleeping until the schedule is met again.
            continue;
        }
        buildPacket(*left, *right);
        sendPacket();
    }
    if (rings_.traceAbove(1)) std::printf("%s exit\n", txLoopName);
}

// Called with the lock held and a full packet in both rings.
void CRtpSource::buildPacket(sampleRing& left, sampleRing& right) {
    if (markerPending_) {
        sequence_ = 0;
        timestamp_ = 0;
    }
    packet_[0] = rtpVersionByte;
    packet_[1] = static_cast<uint8_t>((markerPending_ ? rtpMarkerBit : 0) | rtpPayloadType);
    // Cleared only after the second header byte is built, so just the first packet after a new
    // destination carries the marker.
    markerPending_ = false;
    storeBe16(packet_ + 2, sequence_);
    storeBe32(packet_ + 4, timestamp_);
    ++sequence_;
    // The timestamp counts frames, while the 16-bit sequence counts packets and wraps from 65535
    // to 0.
    timestamp_ += rtpFramesPerPacket;
    // The audio control stores the samples in network order: they go out as they are.
    uint8_t* frame = packet_ + rtpHeaderSize;
    // Each frame takes four bytes, the left sample first and then the right.
    for (uint32_t f = 0; f < rtpFramesPerPacket; ++f, frame += 4) {
        const int16_t l = left.pop();
        const int16_t r = right.pop();
        std::memcpy(frame, &l, 2);
        std::memcpy(frame + 2, &r, 2);
    }
    // Advances whether or not the packet is sent, which keeps the pacing going without a socket.
    currentCount_ += rtpFramesPerPacket;
}

void CRtpSource::sendPacket() {
    if (!socket_.isOpen) return;
    const int32_t sent = osaSockWrite(&socket_, packet_, static_cast<int32_t>(rtpPacketSize));
    // A failed or short write is only reported. The samples have already left the rings, so the
    // packet is not repeated.
    if (sent != static_cast<int32_t>(rtpPacketSize))
        std::printf("error sending to RTP socket (%u.%u.%u.%u)\n", socket_.ipAddr[0], socket_.ipAddr[1],
                    socket_.ipAddr[2], socket_.ipAddr[3]);
}

}  // namespace audioStreamingSpace
