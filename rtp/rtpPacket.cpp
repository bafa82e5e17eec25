// The receiver's intake of one RTP datagram into its rings.
#include "rtp/rtpPacket.h"

#include "radioCore/coreBytes.h"

namespace audioStreamingSpace {

namespace {
constexpr uint32_t ringMargin = 5;
}  // namespace

bool rtpRingHasRoom(const sampleRing& ring) { return ring.fill + ringMargin < ring.length(); }

rtpIntake takeRtpDatagram(const uint8_t* datagram, size_t length, sampleRing& left, sampleRing& right) {
    if (length != rtpPacketSize) return rtpIntake::wrongSize;
    const uint8_t* frame = datagram + rtpHeaderSize;
    for (uint32_t f = 0; f < rtpFramesPerPacket; ++f, frame += 4) {
        if (!rtpRingHasRoom(left) || !rtpRingHasRoom(right)) return rtpIntake::ringFull;
        left.push(static_cast<int16_t>(loadBe16(frame)));
        right.push(static_cast<int16_t>(loadBe16(frame + 2)));
    }
    return rtpIntake::taken;
}

}  // namespace audioStreamingSpace
