// The receiver's intake of one RTP datagram into its rings.
#include "rtp/rtpPacket.h"

#include "osAbstraction/byteOrder.h"

namespace audioStreamingSpace {

namespace {
// Checks an RTP header and splits a datagram's interleaved stereo frames into two rings, stopping
// while this many samples of room remain.
constexpr uint32_t ringMargin = 5;
}  // namespace

// Needs two readable bytes. The masks leave out the padding, extension, CSRC count and marker
// bits.
bool rtpHeaderIsStreams(const uint8_t* datagram) {
    constexpr uint8_t versionMask = 0xC0;
    constexpr uint8_t payloadTypeMask = 0x7F;
    return (datagram[0] & versionMask) == (rtpVersionByte & versionMask) && (datagram[1] & payloadTypeMask) == rtpPayloadType;
}

uint32_t rtpSsrc(const uint8_t* datagram) { return loadBe32(datagram + 8); }

// In a ring of 100 samples, a fill of 94 still passes and 95 does not.
bool rtpRingHasRoom(const sampleRing& ring) { return ring.fill + ringMargin < ring.length(); }

rtpIntake takeRtpDatagram(const uint8_t* datagram, size_t length, sampleRing& left, sampleRing& right) {
    if (length != rtpPacketSize) return rtpIntake::wrongSize;
    const uint8_t* frame = datagram + rtpHeaderSize;
    for (uint32_t f = 0; f < rtpFramesPerPacket; ++f, frame += 4) {
        // Both rings are tested before either push, so left and right stay paired.
        if (!rtpRingHasRoom(left) || !rtpRingHasRoom(right)) return rtpIntake::ringFull;
        left.push(static_cast<int16_t>(loadBe16(frame)));
        right.push(static_cast<int16_t>(loadBe16(frame + 2)));
    }
    return rtpIntake::taken;
}

}  // namespace audioStreamingSpace
