// The RTP audio packet both streams carry: a 12-byte header and 256 frames of
// left and right 16-bit big-endian samples (payload type 10).
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtp/streamRings.h"

namespace audioStreamingSpace {

constexpr size_t rtpHeaderSize = 12;
constexpr uint32_t rtpFramesPerPacket = 256;
constexpr size_t rtpPacketSize = rtpHeaderSize + rtpFramesPerPacket * 2 * 2;
static_assert(rtpPacketSize == 1036, "256 stereo frames of 16-bit samples after the header");

constexpr uint8_t rtpVersionByte = 0x80;  // version 2, no padding, no extension, no CSRC
constexpr uint8_t rtpPayloadType = 10;    // L16, two channels, 44.1 kHz
constexpr uint8_t rtpMarkerBit = 0x80;

// What the receiver makes of one datagram.
enum class rtpIntake {
    taken,      // every frame went into the rings
    wrongSize,  // not a packet: nothing taken
    ringFull,   // the frames up to the one that met a full ring were taken
};

// The receiver keeps five samples of room free in each ring.
bool rtpRingHasRoom(const sampleRing& ring);

// Appends the datagram's frames, in host order, to the left and right rings while both
// keep five samples of room; the header is not looked at.
rtpIntake takeRtpDatagram(const uint8_t* datagram, size_t length, sampleRing& left, sampleRing& right);

}  // namespace audioStreamingSpace
